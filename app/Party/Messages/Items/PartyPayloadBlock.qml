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
    readonly property real naturalHeight: isTable ? table.implicitHeight : raw.naturalHeight
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitHeight: hasLimit ? Math.min(maxHeight, naturalHeight) : naturalHeight

    Rectangle {
        visible: block.isTable
        anchors.fill: parent
        radius: 6
        color: Qt.rgba(block.kivo.surface.r, block.kivo.surface.g, block.kivo.surface.b, 0.5)
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        visible: block.isTable
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: width
        contentHeight: table.implicitHeight
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar { policy: block.hasLimit && scroller.contentHeight > scroller.height + 0.5 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        PartyKeyValueTable {
            id: table
            width: scroller.width
            rows: block.isTable ? block.rows : []
        }
    }

    PartyRawTextBlock {
        id: raw
        visible: !block.isTable
        anchors.fill: parent
        text: block.isTable ? "" : block.rawText
        maxHeight: block.maxHeight
    }
}
