import QtQuick
import Kivo

// Stands in for an empty list: the message centred in a dashed outline as wide as offered.
Item {
    id: box

    property string message
    property bool compact: false
    readonly property var kivo: Appearance.kivo
    readonly property real padding: compact ? 10 : 16

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: label.implicitHeight + 2 * padding

    SlotOutline {
        anchors.fill: parent
        chamfer: box.compact ? 6 : 8
        dash: box.compact ? 3 : 4
        strokeColor: Qt.rgba(box.kivo.borderSubtle.r, box.kivo.borderSubtle.g, box.kivo.borderSubtle.b,
                             box.compact ? 0.2 : 0.3)
    }
    Text {
        id: label
        textFormat: Text.PlainText
        anchors.centerIn: parent
        text: box.message
        font.family: box.compact ? "DejaVu Sans" : "DejaVu Sans Mono"
        font.pixelSize: box.compact ? 11 : 10
        font.bold: true
        color: Qt.rgba(box.kivo.textSecondary.r, box.kivo.textSecondary.g, box.kivo.textSecondary.b, 0.4)
    }
}
