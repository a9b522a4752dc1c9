import QtQuick
import Kivo

// A panel's credential block over its frame's sign-in state when the state comes from a file the
// harness keeps (a token), not from a command: "Checking..." until known, then the found row or the
// missing row with its hint (inline Markdown, so a command shows as code). No buttons.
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
}
