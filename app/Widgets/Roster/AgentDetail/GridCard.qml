import QtQuick
import Kivo

// A bordered card: the content inset by 16 on a chamfered panel.
Item {
    id: card

    default property alias content: body.data
    readonly property var kivo: Appearance.kivo

    implicitWidth: body.childrenRect.width + 32
    implicitHeight: body.childrenRect.height + 32

    SlotOutline {
        anchors.fill: parent
        chamfer: 10
        fillColor: Qt.rgba(card.kivo.surface.r, card.kivo.surface.g, card.kivo.surface.b, 0.15)
        strokeColor: Qt.rgba(card.kivo.borderSubtle.r, card.kivo.borderSubtle.g, card.kivo.borderSubtle.b, 0.4)
    }
    Item {
        id: body
        x: 16
        y: 16
        width: card.width - 32
        height: card.height - 32
    }
}
