import QtQuick
import QtQuick.Controls
import Kivo

// ZeroClaw's setup panel: the Homebrew install, whether it is paired (the core holds a token the
// gateway takes; the token is never shown) with the pairing-code row while it is not, and the
// runtime connection.
HarnessSetupPanel {
    installTitle: "Install ZeroClaw"
    frame: ZeroClawSetupFrame {}
    credentialSection: pairing

    Component {
        id: pairing
        Column {
            id: block
            property HarnessSetupFrame frame
            readonly property var kivo: Appearance.kivo
            width: parent ? parent.width : implicitWidth
            spacing: 8
            HarnessCredentialSection {
                frame: block.frame
                title: "Pairing"
                missingText: "Not paired"
                hint: "Start the gateway with `zeroclaw gateway` and use the 6-digit pairing code."
            }
            Row {
                visible: block.frame && block.frame.authState === "signedOut"
                spacing: 8
                TextField {
                    id: code
                    objectName: "pairingCode"
                    width: 180
                    placeholderText: "6-digit pairing code"
                    text: block.frame ? block.frame.pairingCode : ""
                    onTextEdited: block.frame.pairingCode = text
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: block.kivo.textPrimary
                    background: Rectangle {
                        radius: 4
                        color: block.kivo.backgroundDark
                        border.width: 1
                        border.color: block.kivo.border
                    }
                }
                HarnessButton {
                    objectName: "pairButton"
                    anchors.verticalCenter: code.verticalCenter
                    text: "Pair"
                    busy: block.frame ? block.frame.isPairing : false
                    enabled: block.frame ? block.frame.canPair : false
                    onClicked: block.frame.pair()
                }
            }
            Text {
                visible: block.frame && block.frame.pairingErrorMessage !== "" && block.frame.authState === "signedOut"
                width: parent.width
                text: block.frame ? block.frame.pairingErrorMessage : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 10
                color: HarnessHelpers.orange
            }
        }
    }
}
