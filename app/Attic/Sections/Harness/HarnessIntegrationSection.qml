import QtQuick
import Kivo

// A panel's "Kivo Integration" block over its frame: the configured state, the Configure /
// Unconfigure button (a spinner while the core works) and the panel's description of what it
// installs.
Column {
    id: block

    property HarnessSetupFrame frame
    property string description
    readonly property var kivo: Appearance.kivo
    readonly property bool configured: frame ? frame.isIntegrationConfigured : false

    width: parent ? parent.width : implicitWidth
    spacing: 8

    HarnessCaption { text: "Kivo Integration" }
    Item {
        width: parent.width
        height: button.height
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: block.configured ? "checkmark.circle.fill" : "circle"
                size: 12
                color: block.configured ? block.kivo.success : block.kivo.textSecondary
            }
            Text {
                objectName: "integrationState"
                anchors.verticalCenter: parent.verticalCenter
                text: block.configured ? "Configured" : "Not configured"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: block.configured ? block.kivo.textPrimary : block.kivo.textSecondary
            }
        }
        HarnessButton {
            id: button
            objectName: "integrationButton"
            anchors.right: parent.right
            text: block.configured ? "Unconfigure" : "Configure"
            icon: block.configured ? "xmark" : "link"
            busy: block.frame ? block.frame.isConfiguringIntegration : false
            enabled: !busy
            onClicked: block.frame.toggleIntegration()
        }
    }
    Text {
        width: parent.width
        text: block.description
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 10
        color: Qt.rgba(block.kivo.textSecondary.r, block.kivo.textSecondary.g, block.kivo.textSecondary.b, 0.8)
    }
}
