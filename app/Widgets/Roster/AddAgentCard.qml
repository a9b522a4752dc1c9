import QtQuick
import Kivo

// The wide, dashed "Add Agent" card of the roster: a tap asks the overlay for the agent creation
// screen (openAgentCreation). It lights up while the pointer is over it; the tile never changes.
Item {
    id: card

    readonly property bool isHovered: hover.hovered
    readonly property var kivo: Appearance.kivo

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitWidth: row.implicitWidth + 24
    implicitHeight: row.implicitHeight + 24

    SlotOutline {
        objectName: "background"
        anchors.fill: parent
        chamfer: 12
        fillColor: card.isHovered ? card.faded(card.kivo.accent, 0.05) : "transparent"
        strokeColor: card.isHovered ? card.faded(card.kivo.accent, 0.3) : card.faded(card.kivo.borderSubtle, 0.3)
        dash: card.isHovered ? 0 : 8
        gap: 6
    }

    Row {
        id: row
        x: 12
        y: 12
        spacing: 14

        Item {
            width: 64
            height: 64
            SlotOutline {
                anchors.fill: parent
                chamfer: 10
                fillColor: card.faded(card.kivo.surface, 0.2)
                strokeColor: card.faded(card.kivo.borderSubtle, 0.5)
                dash: 4
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: "plus"
                size: 20
                color: card.faded(card.kivo.textSecondary, 0.5)
            }
        }
        Text {
            objectName: "label"
            anchors.verticalCenter: parent.verticalCenter
            text: "Add Agent"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 14
            font.bold: true
            color: card.isHovered ? card.kivo.textPrimary : card.faded(card.kivo.textSecondary, 0.6)
        }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: NotificationCenter.post("openAgentCreation") }
}
