import QtQuick
import Kivo

// A code interpreter run: the code as written and its output as plain text, in a card that starts
// open. Nothing is coloured or loaded.
CollapsibleCard {
    id: view
    property partyMessage message
    readonly property string code: message.payload.arguments
    readonly property string outputText: message.itemDetailText

    title: "Code Interpreter"
    tint: SystemColors.indigo
    background: Qt.alpha(kivo.surface, 0.22)
    accent: Qt.alpha(SystemColors.indigo, 0.7)
    isCollapsedByDefault: false

    MonoTextBlock {
        objectName: "codeBlock"
        visible: view.code !== ""
        height: visible ? implicitHeight : 0
        text: view.code
        textColor: view.kivo.textPrimary
        backgroundOpacity: 0.45
        verticalPadding: 8
        bottomInset: 8
    }
    MonoTextBlock {
        objectName: "outputBlock"
        visible: view.outputText !== ""
        height: visible ? implicitHeight : 0
        text: view.outputText
        textColor: view.kivo.textSecondary
        backgroundOpacity: 0.32
        verticalPadding: 8
        bottomInset: 12
        maxHeight: 180
    }
    Item {
        visible: view.outputText === ""
        width: view.width
        height: visible ? 12 : 0
    }
}
