import QtQuick
import Kivo

// The sign-in block of a setup panel over its frame: "Checking status..." until a status is known,
// else signed in (the panel's text, "Re-authenticate") or not ("Not authenticated", "Authenticate"
// and the panel's hint), with "Refresh" reading the status again. A running sign-in shows what its
// program prints as it comes (the address to open, a device code), a field for the code the browser
// gives when the program asks for one, and "Cancel". Then the error of a failed login while not
// signed in, and, where the program takes an API key, the key field.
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
                // A long detail (an account, a method) stops short of the buttons.
                width: Math.min(implicitWidth, block.width - actions.width - 36)
                elide: Text.ElideRight
                font.pixelSize: 11
                color: block.kivo.textPrimary
            }
        }
        Row {
            id: actions
            anchors.right: parent.right
            spacing: 8
            HarnessButton {
                objectName: "refreshButton"
                text: "Refresh"
                icon: "arrow.clockwise"
                enabled: !(block.frame && block.frame.authRunning)
                onClicked: block.frame.refreshAuthentication()
            }
            HarnessButton {
                id: authButton
                objectName: "authButton"
                text: block.state === "authenticated" ? block.reauthenticateTitle : block.authenticateTitle
                icon: block.state === "authenticated" ? "" : block.authenticateIcon
                busy: block.frame ? block.frame.authRunning : false
                enabled: !busy
                onClicked: block.frame.login()
            }
            HarnessButton {
                objectName: "cancelLoginButton"
                visible: block.frame ? block.frame.authRunning : false
                text: "Cancel"
                onClicked: block.frame.cancelLogin()
            }
        }
    }
    Rectangle {
        objectName: "loginOutput"
        // Only while the sign-in runs: its address or code is of no use once it has ended (a failed
        // one's output is in the error line below).
        visible: block.frame && block.frame.authRunning && block.frame.loginOutput !== ""
        width: parent.width
        // At most about twenty lines tall, scrolled to its end: a long output keeps the newest
        // lines (the address or code a sign-in ends with) in view.
        implicitHeight: visible ? Math.min(loginText.implicitHeight, 240) + 16 : 0
        radius: 6
        color: block.kivo.backgroundDark
        Flickable {
            id: loginScroll
            x: 8
            y: 8
            width: parent.width - 16
            height: parent.height - 16
            clip: true
            contentWidth: width
            contentHeight: loginText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            onContentHeightChanged: contentY = Math.max(0, contentHeight - height)
            TextEdit {
                id: loginText
                width: loginScroll.width
                readOnly: true
                selectByMouse: true
                text: block.frame ? block.frame.loginOutput.trim() : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 10
                color: block.kivo.textSecondary
            }
        }
    }
    Row {
        visible: block.frame && block.frame.authRunning && block.frame.loginTakesInput
        width: parent.width
        spacing: 8
        HarnessTextField {
            id: codeField
            objectName: "loginCodeField"
            width: parent.width - sendCode.width - 8
            placeholder: "Paste the code from the browser"
            onSubmitted: sendCode.clicked()
        }
        HarnessButton {
            id: sendCode
            anchors.verticalCenter: parent.verticalCenter
            text: "Send code"
            enabled: codeField.text.trim() !== ""
            onClicked: {
                block.frame.sendLoginInput(codeField.text)
                codeField.text = ""
            }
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
    Column {
        visible: block.frame && block.frame.apiKeyLabel !== ""
        width: parent.width
        spacing: 6
        Text {
            text: block.frame ? block.frame.apiKeyLabel + (block.frame.hasApiKey ? " (stored in the keyring)" : "") : ""
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: block.kivo.textPrimary
        }
        Row {
            width: parent.width
            spacing: 8
            HarnessTextField {
                id: keyField
                objectName: "apiKeyField"
                width: parent.width - saveKey.width - 8
                secret: true
                placeholder: block.frame && block.frame.hasApiKey ? "Enter a new key to replace it, or leave blank to remove it" : "Paste your API key"
                onSubmitted: saveKey.clicked()
            }
            HarnessButton {
                id: saveKey
                objectName: "saveApiKeyButton"
                anchors.verticalCenter: parent.verticalCenter
                text: block.frame && block.frame.hasApiKey && keyField.text.trim() === "" ? "Remove" : "Save"
                busy: block.frame ? block.frame.apiKeySaving : false
                enabled: !busy && (keyField.text.trim() !== "" || (block.frame && block.frame.hasApiKey))
                onClicked: {
                    block.frame.saveApiKey(keyField.text)
                    keyField.text = ""
                }
            }
        }
        Text {
            visible: text !== ""
            width: parent.width
            text: block.frame ? block.frame.apiKeyMessage : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 10
            color: block.kivo.textSecondary
        }
    }
}
