import QtQuick
import Kivo

// The look the roster's action cards share: a dashed icon tile with the symbol, the title, and a
// dashed chamfered outline that turns solid in the accent while the pointer is over the card.
Item {
    id: card

    property string symbol: "plus"
    property string title
    readonly property bool isHovered: hover.hovered
    signal clicked()

    LibraryLook { id: look }

    implicitWidth: 240
    implicitHeight: 64 + 24

    SlotOutline {
        objectName: "cardOutline"
        anchors.fill: parent
        chamfer: 12
        fillColor: card.isHovered ? look.tone(look.kivo.accent, 0.05) : "transparent"
        strokeColor: card.isHovered ? look.tone(look.kivo.accent, 0.3) : look.tone(look.kivo.borderSubtle, 0.3)
        dash: card.isHovered ? 0 : 8
        gap: 6
    }
    Row {
        anchors { fill: parent; margins: 12 }
        spacing: 14
        Item {
            width: 64
            height: 64
            SlotOutline {
                objectName: "tileOutline"
                anchors.fill: parent
                chamfer: 10
                fillColor: look.tone(look.kivo.surface, 0.2)
                strokeColor: look.tone(look.kivo.borderSubtle, 0.5)
                dash: 4
                gap: 4
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: card.symbol
                size: 20
                color: look.tone(look.kivo.textSecondary, 0.5)
            }
        }
        Text {
            objectName: "title"
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: card.title
            font { family: look.face; pixelSize: 14; bold: true }
            color: card.isHovered ? look.kivo.textPrimary : look.tone(look.kivo.textSecondary, 0.6)
        }
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: card.clicked() }
}
