import QtQuick
import Kivo

// The runtime connection block of a setup panel over its frame: the connection's state and the
// Connect / Disconnect button.
Column {
    id: block

    property HarnessSetupFrame frame
    readonly property var kivo: Appearance.kivo
    readonly property string view: frame ? frame.connectionView : "idle"

    width: parent ? parent.width : implicitWidth
    spacing: 8

    HarnessCaption { text: "Runtime Connection" }
    Item {
        width: parent.width
        height: button.height
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            HarnessSpinner { visible: block.view === "connecting"; size: 12; anchors.verticalCenter: parent.verticalCenter }
            SymbolIcon {
                visible: block.view !== "connecting"
                anchors.verticalCenter: parent.verticalCenter
                name: block.view === "connected" ? "checkmark.circle.fill"
                    : block.view === "error" ? "exclamationmark.triangle.fill" : "circle"
                size: 12
                color: block.view === "connected" ? block.kivo.success
                     : block.view === "error" ? HarnessHelpers.orange : block.kivo.textSecondary
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: block.view === "connecting" ? "Connecting..." : block.view === "connected" ? "Connected"
                    : block.view === "error" ? block.frame.connectionErrorText : "Not connected"
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: block.view === "error" ? HarnessHelpers.orange : block.kivo.textPrimary
            }
        }
        HarnessButton {
            id: button
            anchors.right: parent.right
            text: block.view === "connected" ? "Disconnect" : "Connect"
            enabled: block.view !== "connecting" && !(block.frame && block.frame.isConnectionActionRunning)
            onClicked: block.view === "connected" ? block.frame.disconnectHarness() : block.frame.connectHarness()
        }
    }
}
