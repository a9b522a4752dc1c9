import QtQuick
import Kivo

// A card with one line of secondary text: a tab with nothing to list.
AtticCard {
    id: card
    property string text
    property string symbol
    Row {
        width: parent.width
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            visible: card.symbol !== ""
            name: card.symbol
            size: 14
            color: card.kivo.success
        }
        Text {
            objectName: "note"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (card.symbol !== "" ? 22 : 0)
            text: card.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: card.kivo.textSecondary
        }
    }
}
