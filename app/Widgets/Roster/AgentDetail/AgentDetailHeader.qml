import QtQuick
import Kivo

// The top band of the agent detail view: badge, name, level line, model line, and the Edit and
// close buttons. Edit asks the overlay for the edit form (openAgentEdit); close emits `dismiss`.
Rectangle {
    id: header

    property var agent
    signal dismiss()
    readonly property var kivo: Appearance.kivo
    readonly property real fraction: AgentLevel.fraction(agent ? agent.xp : 0)
    readonly property alias editButton: edit
    readonly property alias closeButton: close
    readonly property alias levelIndicator: level

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitHeight: row.implicitHeight + 64
    color: faded(kivo.surface, 0.2)

    Row {
        id: row
        x: 32
        y: 32
        width: header.width - 64
        spacing: 20

        AgentBadge {
            id: badge
            agent: header.agent
            size: 80
        }
        Column {
            width: row.width - badge.width - buttons.width - 2 * row.spacing
            spacing: 10

            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: header.agent ? header.agent.name : ""
                elide: Text.ElideRight
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 28
                font.bold: true
                color: header.kivo.textPrimary
            }
            Row {
                id: levelLine
                width: Math.min(250, parent.width)
                spacing: 8
                Text {
                    id: levelText
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: "LVL " + (header.agent ? header.agent.level : 0)
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 10
                    font.bold: true
                    color: header.kivo.accent
                }
                LevelIndicator {
                    id: level
                    anchors.verticalCenter: parent.verticalCenter
                    width: levelLine.width - levelText.width - percent.width - 2 * levelLine.spacing
                    xp: header.agent ? header.agent.xp : 0
                }
                Text {
                    id: percent
                    objectName: "percentText"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: AgentLevel.percentText(header.agent ? header.agent.xp : 0)
                    font.pixelSize: 10
                    font.bold: true
                    color: header.kivo.textSecondary
                }
            }
            Row {
                spacing: 4
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "cpu"
                    size: 10
                    color: header.faded(header.kivo.textSecondary, 0.6)
                }
                Text {
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    text: header.agent ? header.agent.modelId : ""
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 10
                    font.bold: true
                    color: header.faded(header.kivo.textSecondary, 0.6)
                }
            }
        }
        Row {
            id: buttons
            spacing: 12
            HeaderButton {
                id: edit
                objectName: "editButton"
                Text {
                    text: "Edit"
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11
                    font.bold: true
                    color: header.kivo.textSecondary
                }
                onClicked: NotificationCenter.post("openAgentEdit", undefined, { agent: header.agent.toVariantMap() })
            }
            HeaderButton {
                id: close
                objectName: "closeButton"
                horizontalPadding: 10
                verticalPadding: 10
                width: 32
                height: 32
                SymbolIcon {
                    name: "xmark"
                    size: 12
                    color: header.kivo.textSecondary
                }
                onClicked: header.dismiss()
            }
        }
    }
}
