import QtQuick
import Kivo

// A card around a block of settings: its children stack from the top-left corner, `padding` points
// from every edge, over the surface colour with a fine border. The card takes the width it is given
// (a section stretches it to its own); children that should reach across use `width: parent.width`.
Item {
    id: card

    property real padding: 16
    default property alias content: body.data
    readonly property var kivo: Appearance.kivo

    implicitWidth: body.implicitWidth + 2 * padding
    implicitHeight: body.implicitHeight + 2 * padding

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: card.kivo.surface
        border.width: 1
        border.color: card.kivo.borderSubtle
    }

    Column {
        id: body
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
    }
}
