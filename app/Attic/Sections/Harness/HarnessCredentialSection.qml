import QtQuick
import Kivo

// A panel's credential block over its frame's sign-in state when the state comes from a file the
// harness keeps (a token), not from a command: "Checking..." until known, then the found row or the
// missing row with its hint (inline Markdown, so a command shows as code). When the frame has a key
// label, a field keeps a typed token in the keyring.
Column {
    id: block

    property HarnessSetupFrame frame
    property string title
    property string missingText
    property string hint
    readonly property var kivo: Appearance.kivo
    readonly property string state: frame ? frame.authState : "checking"

    width: parent ? parent.width : implicitWidth
    spacing: 8

    HarnessCaption { text: block.title }
    Row {
        visible: block.state === "checking"
        spacing: 6
        HarnessSpinner { size: 12; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: "Checking..."
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: block.kivo.textSecondary
        }
    }
    Row {
        visible: block.state !== "checking"
        spacing: 6
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: block.state === "authenticated" ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
            size: 12
            color: block.state === "authenticated" ? block.kivo.success : HarnessHelpers.orange
        }
        Text {
            objectName: "credentialState"
            anchors.verticalCenter: parent.verticalCenter
            text: block.state === "authenticated" ? (block.frame ? block.frame.authenticatedStatusText : "") : block.missingText
            textFormat: Text.PlainText
            font.pixelSize: 11
            color: block.kivo.textPrimary
        }
    }
    Text {
        visible: block.state === "signedOut"
        width: parent.width
        text: block.hint
        textFormat: Text.MarkdownText
        wrapMode: Text.Wrap
        font.pixelSize: 10
        color: Qt.rgba(block.kivo.textSecondary.r, block.kivo.textSecondary.g, block.kivo.textSecondary.b, 0.8)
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
                placeholder: block.frame && block.frame.hasApiKey ? "Enter a new token to replace it, or leave blank to remove it" : "Paste the token"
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
