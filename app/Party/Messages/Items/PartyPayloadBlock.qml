import QtQuick
import QtQuick.Controls
import Kivo

// A call's arguments or an output's text: a key/value table when the text is a JSON object, else
// the raw text in monospaced type, unwrapped, scrolling both ways. With `maxHeight` set the block is
// at most that tall and scrolls inside; without it, it grows with its content.
Item {
    id: block

    property string rawText
    // A height limit in points, or undefined for none.
    property var maxHeight: undefined

    readonly property var rows: PartyCallHelpers.rows(rawText)
    readonly property bool isTable: rows !== null && rows !== undefined
    readonly property bool hasLimit: typeof maxHeight === "number"
    readonly property real naturalHeight: isTable ? table.implicitHeight : raw.implicitHeight + 20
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
        contentWidth: block.isTable ? width : Math.max(width, raw.implicitWidth + 32)
        contentHeight: block.naturalHeight
        flickableDirection: block.isTable ? Flickable.VerticalFlick : Flickable.HorizontalAndVerticalFlick
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
        ScrollBar.horizontal: ScrollBar { policy: scroller.contentWidth > scroller.width ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        PartyKeyValueTable {
            id: table
            visible: block.isTable
            width: scroller.width
            rows: block.isTable ? block.rows : []
        }

        TextEdit {
            id: raw
            objectName: "rawText"
            visible: !block.isTable
            x: 16
            y: 10
            readOnly: true
            selectByMouse: true
            text: block.isTable ? "" : block.rawText
            color: block.kivo.textPrimary
            font.family: "monospace"
            font.pixelSize: 11
        }
    }
}
