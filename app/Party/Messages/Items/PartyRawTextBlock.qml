import QtQuick
import QtQuick.Controls
import Kivo

// A text shown verbatim in monospaced type: lines are not wrapped, the block scrolls both ways,
// and with `maxHeight` set it is at most that tall. Selectable.
Item {
    id: block

    property string text
    // A height limit in points, or undefined for none.
    property var maxHeight: undefined
    property color textColor: kivo.textPrimary

    readonly property bool hasLimit: typeof maxHeight === "number"
    readonly property real naturalHeight: raw.implicitHeight + 20
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitHeight: hasLimit ? Math.min(maxHeight, naturalHeight) : naturalHeight

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(block.kivo.surface.r, block.kivo.surface.g, block.kivo.surface.b, 0.5)
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: Math.max(width, raw.implicitWidth + 32)
        contentHeight: block.naturalHeight
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }
        ScrollBar.horizontal: ScrollBar { policy: scroller.contentWidth > scroller.width + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        TextEdit {
            id: raw
            objectName: "rawText"
            x: 16
            y: 10
            readOnly: true
            selectByMouse: true
            textFormat: TextEdit.PlainText
            text: block.text
            color: block.textColor
            font.family: "monospace"
            font.pixelSize: 11
        }
    }
}
