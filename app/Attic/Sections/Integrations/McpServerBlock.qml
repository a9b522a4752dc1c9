import QtQuick
import Kivo

// The application's own MCP server: its card with the port it runs on, and Stop and Restart
// (both inert while one of them runs, with a spinner beside them).
Column {
    id: block
    property QtObject store
    readonly property var kivo: Appearance.kivo
    readonly property color red: "#FF3B30"
    readonly property color green: "#34C759"
    function tinted(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
    spacing: 8

    AtticCard {
        width: block.width
        Item {
            width: parent.width
            height: texts.implicitHeight
            Column {
                id: texts
                spacing: 4
                Text {
                    text: "MCP Server"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: block.kivo.textPrimary
                }
                Text {
                    text: "Exposes Kivo's graph, Party, and tools to external agents"
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    color: block.kivo.textSecondary
                }
            }
            AtticStatusBadge {
                objectName: "mcpBadge"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                showDot: true
                text: block.store.mcpPort !== 0 ? "Running on port " + block.store.mcpPort : "Not Running"
                color: block.store.mcpPort !== 0 ? block.green : block.kivo.textSecondary
            }
        }
    }
    Row {
        anchors.right: parent.right
        spacing: 8
        layoutDirection: Qt.RightToLeft
        IntegrationsButton {
            id: restart
            objectName: "restartButton"
            readonly property bool active: !block.store.isMcpConnecting
            enabled: active
            text: "Restart"
            textColor: active ? block.kivo.textPrimary : block.tinted(block.kivo.textSecondary, 0.5)
            fill: active ? block.kivo.surface : block.tinted(block.kivo.surface, 0.5)
            border: active ? block.kivo.borderSubtle : block.tinted(block.kivo.borderSubtle, 0.3)
            onClicked: block.store.restartMcpServer()
        }
        IntegrationsButton {
            objectName: "stopButton"
            readonly property bool active: !block.store.isMcpConnecting && block.store.mcpPort !== 0
            enabled: active
            text: "Stop"
            textColor: block.tinted(block.red, active ? 0.8 : 0.3)
            fill: block.tinted(block.red, active ? 0.1 : 0.05)
            border: block.tinted(block.red, active ? 0.3 : 0.1)
            onClicked: block.store.stopMcpServer()
        }
        Item {
            width: 16
            height: restart.height
            visible: block.store.isMcpConnecting
            HarnessSpinner {
                objectName: "mcpSpinner"
                anchors.verticalCenter: parent.verticalCenter
                size: 12
            }
        }
    }
}
