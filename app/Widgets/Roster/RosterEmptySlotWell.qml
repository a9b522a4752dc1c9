import QtQuick
import Kivo

// An empty party slot: a recessed chamfered well with its slot number, as high as a card.
Item {
    id: well

    property int slot: 1
    readonly property var kivo: Appearance.kivo

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitHeight: 64 + 24

    Item {
        anchors.fill: parent
        anchors.margins: 12

        Glow {
            anchors.fill: parent
            anchors.margins: -extent
            offsetY: 1
            color: Qt.rgba(0, 0, 0, 0.18)
            radius: 1.5
        }
        CockpitShape {
            objectName: "well"
            anchors.fill: parent
            chamfer: 12
            fillColor: Qt.rgba(0, 0, 0, 0.85)
            strokeColor: well.faded(well.kivo.borderSubtle, 0.72)
            strokeWidth: 1.2
            strokeInside: true
        }
        // The faint edges: light along the top, dark along the bottom.
        Rectangle {
            x: 12
            width: parent.width - 24
            height: 1
            color: Qt.rgba(1, 1, 1, 0.12)
        }
        Rectangle {
            x: 12
            y: parent.height - 1
            width: parent.width - 24
            height: 1
            color: Qt.rgba(0, 0, 0, 0.56)
        }
        Text {
            objectName: "slotNumber"
            textFormat: Text.PlainText
            anchors.centerIn: parent
            text: well.slot
            font { family: "DejaVu Sans Mono"; pixelSize: 10; bold: true }
            color: well.faded(well.kivo.textTertiary, 0.86)
        }
    }
}
