import QtQuick
import Kivo

// The alert's and the warning's card: a symbol at the top left in the tint, the message wrapping
// beside it, on the tint at 0.1 edged in the tint at 0.3.
BlockCard {
    id: card

    property string message
    property string symbol
    property color tint
    property bool semibold: true

    fill: tint
    fillOpacity: 0.1
    borderColor: tint
    borderOpacity: 0.3

    Item {
        width: parent.width
        height: Math.max(icon.height, messageText.implicitHeight)

        SymbolIcon {
            id: icon
            objectName: "symbol"
            name: card.symbol
            color: card.tint
            size: 16
        }
        Text {
            id: messageText
            objectName: "message"
            x: icon.width + 12
            width: parent.width - x
            text: card.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: card.semibold ? Font.DemiBold : Font.Medium
            color: Appearance.kivo.textPrimary
        }
    }
}
