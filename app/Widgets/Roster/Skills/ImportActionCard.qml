import QtQuick
import Kivo

// One known source in the skills view's import row: its name and count of new skills.
Item {
    id: card

    property string title
    readonly property bool isHovered: hover.hovered
    signal clicked()

    LibraryLook { id: look }

    width: 220
    height: 64

    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 10
        fillColor: card.isHovered ? look.tone(look.kivo.surfaceHover, 0.45) : look.tone(look.kivo.surface, 0.34)
        strokeColor: card.isHovered ? look.tone(look.kivo.accent, 0.45) : look.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }
    Text {
        objectName: "title"
        textFormat: Text.PlainText
        anchors { left: parent.left; right: parent.right; leftMargin: 12; rightMargin: 12
                  verticalCenter: parent.verticalCenter }
        text: card.title
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        font { family: look.face; pixelSize: 11; weight: Font.DemiBold }
        color: look.kivo.textPrimary
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: card.clicked() }
}
