import QtQuick
import QtQuick.Controls
import Kivo

// A selectable, unwrapped monospaced text on a tinted rounded strip that scrolls sideways for long
// lines; with `maxHeight` it is at most that tall and scrolls down too. The strip is inset 16 from
// the sides and `bottomInset` from the bottom of the row it makes.
Item {
    id: row
    property string text
    property color textColor: kivo.textSecondary
    property real backgroundOpacity: 0.5
    property real verticalPadding: 10
    property real bottomInset: 12
    // A height limit, or undefined: the strip grows with its text and scrolls sideways only.
    property var maxHeight: undefined
    readonly property bool limited: typeof maxHeight === "number"
    readonly property real naturalHeight: label.implicitHeight + 2 * verticalPadding
    readonly property alias scroller: scroller
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 64
    implicitHeight: strip.height + bottomInset

    Rectangle {
        id: strip
        x: 16
        width: Math.max(0, row.width - 32)
        height: row.limited ? Math.min(row.maxHeight, row.naturalHeight) : row.naturalHeight
        radius: 6
        clip: true
        color: Qt.alpha(row.kivo.surface, row.backgroundOpacity)

        Flickable {
            id: scroller
            objectName: "monoScroller"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: Math.max(width, label.implicitWidth + 32)
            contentHeight: row.naturalHeight
            flickableDirection: row.limited ? Flickable.HorizontalAndVerticalFlick : Flickable.HorizontalFlick
            ScrollBar.vertical: ScrollBar { visible: row.limited; policy: ScrollBar.AsNeeded }
            ScrollBar.horizontal: ScrollBar { visible: row.limited; policy: ScrollBar.AsNeeded }

            TextEdit {
                id: label
                objectName: "monoText"
                x: 16
                y: row.verticalPadding
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.NoWrap
                text: row.text
                textFormat: TextEdit.PlainText
                color: row.textColor
                font.family: "monospace"
                font.pixelSize: 11
            }
        }
    }
}
