import QtQuick
import Kivo

// A card of a named call: the title in the tint, the call's name as written (monospaced, wrapping)
// and its arguments, unwrapped, on a strip that scrolls sideways (shown also when empty).
PartyItemCard {
    id: view
    property partyMessage message
    property string timestampString
    property string title
    property color tint

    background: Qt.alpha(kivo.surface, 0.22)
    accent: Qt.alpha(tint, tint.a * 0.6)

    PartyItemHeader {
        title: view.title
        tint: view.tint
        timestampString: view.timestampString
    }
    Item {
        width: view.width
        height: name.implicitHeight + 8
        Text {
            id: name
            objectName: "callName"
            x: 16
            width: parent.width - 32
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            text: view.message.itemNameText
            color: view.kivo.textPrimary
            font.family: "monospace"
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    MonoTextBlock {
        objectName: "argumentsBlock"
        text: view.message.payload.arguments
        textColor: view.kivo.textSecondary
        backgroundOpacity: 0.5
        verticalPadding: 10
        bottomInset: 12
    }
}
