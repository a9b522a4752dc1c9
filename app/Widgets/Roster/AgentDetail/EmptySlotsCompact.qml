import QtQuick
import Kivo

// Free slots as a row of small dashed squares with a plus; nothing at all for a count below one.
Row {
    id: squares

    property int count
    readonly property var kivo: Appearance.kivo

    spacing: 6
    visible: count > 0

    Repeater {
        model: Math.max(0, squares.count)

        Item {
            width: 28
            height: 28
            SlotOutline {
                anchors.fill: parent
                chamfer: 4
                dash: 3
                strokeColor: Qt.rgba(squares.kivo.borderSubtle.r, squares.kivo.borderSubtle.g, squares.kivo.borderSubtle.b, 0.2)
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: "plus"
                size: 8
                color: Qt.rgba(squares.kivo.borderSubtle.r, squares.kivo.borderSubtle.g, squares.kivo.borderSubtle.b, 0.3)
            }
        }
    }
}
