import QtQuick
import Kivo

// The sign-in block of a setup panel over its frame: "Checking status..." until a status is known,
// else signed in (the panel's text, "Re-authenticate") or not ("Not authenticated", "Authenticate"
// and the panel's hint), then the error of a failed login while not signed in.
Column {
    id: block

    property HarnessSetupFrame frame
    property string authenticatedText: "Authenticated"
    property string loginHint
    // Whether the signed-in row adds the check's detail in brackets (off when the panel's own
    // text already names it).
    property bool appendsInfo: true
    property string checkingText: "Checking status..."
    property string signedOutText: "Not authenticated"
    property string signedOutIcon: "xmark.circle"
    // The button's title in each state, and its icon when signed out.
    property string reauthenticateTitle: "Re-authenticate"
    property string authenticateTitle: "Authenticate"
    property string authenticateIcon: "checkmark.circle"
    readonly property var kivo: Appearance.kivo
    readonly property string state: frame ? frame.authState : "checking"

    width: parent ? parent.width : implicitWidth
    spacing: 8

    HarnessCaption { text: "Authentication" }
    Row {
        visible: block.state === "checking"
        spacing: 6
        HarnessSpinner { size: 12; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: block.checkingText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: block.kivo.textSecondary
        }
    }
    Item {
        visible: block.state !== "checking"
        width: parent.width
        height: authButton.height
        Row {
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: block.state === "authenticated" ? "checkmark.circle.fill" : block.signedOutIcon
                size: 12
                color: block.state === "authenticated" ? block.kivo.success : HarnessHelpers.orange
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: block.state === "authenticated" ? block.authenticatedText
                      + (block.appendsInfo && block.frame && block.frame.authCheckInfo !== "" ? " (" + block.frame.authCheckInfo + ")" : "")
                    : block.signedOutText
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: block.kivo.textPrimary
            }
        }
        HarnessButton {
            id: authButton
            anchors.right: parent.right
            text: block.state === "authenticated" ? block.reauthenticateTitle : block.authenticateTitle
            icon: block.state === "authenticated" ? "" : block.authenticateIcon
            busy: block.frame ? block.frame.authRunning : false
            enabled: !busy
            onClicked: block.frame.login()
        }
    }
    Text {
        visible: block.state === "signedOut" && block.loginHint !== ""
        width: parent.width
        text: block.loginHint
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 10
        color: Qt.rgba(block.kivo.textSecondary.r, block.kivo.textSecondary.g, block.kivo.textSecondary.b, 0.8)
    }
    Text {
        visible: block.frame && block.frame.authErrorMessage !== ""
        width: parent.width
        text: block.frame ? block.frame.authErrorMessage : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        maximumLineCount: 6
        font.pixelSize: 10
        color: HarnessHelpers.orange
    }
}
