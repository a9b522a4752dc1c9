import QtQuick
import Kivo

// Free slots, one dashed row each, placed straight into the caller's column; nothing at all for a
// count below one.
Repeater {
    id: slots

    property int count
    property string label
    readonly property var kivo: Appearance.kivo
    readonly property color ink: Qt.rgba(kivo.borderSubtle.r, kivo.borderSubtle.g, kivo.borderSubtle.b, 0.4)

    model: Math.max(0, count)

    Item {
        width: parent ? parent.width : implicitWidth
        implicitWidth: row.implicitWidth + 24
        implicitHeight: row.implicitHeight + 24

        SlotOutline {
            anchors.fill: parent
            chamfer: 8
            dash: 4
            strokeColor: Qt.rgba(slots.kivo.borderSubtle.r, slots.kivo.borderSubtle.g, slots.kivo.borderSubtle.b, 0.2)
        }
        Row {
            id: row
            x: 12
            y: 12
            spacing: 8
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "plus"
                size: 10
                color: slots.ink
            }
            Text {
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: slots.label
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 9
                font.bold: true
                color: slots.ink
            }
        }
    }
}
