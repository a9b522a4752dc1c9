import QtQuick
import Kivo

// A small table: an optional header row, then each body row laid out on its own from the leading
// edge. Cells are at least 80 wide plus 8 on each side; a wider text widens only its own cell.
// The table scrolls sideways when wider than the card.
Item {
    id: view
    property var rows: []
    property var headers: undefined

    readonly property var kivo: Appearance.kivo
    readonly property bool hasHeaders: Array.isArray(headers)
    readonly property alias scroller: flick

    width: parent ? parent.width : implicitWidth
    implicitWidth: table.implicitWidth
    implicitHeight: table.implicitHeight

    component Cell: Text {
        property bool header: false
        width: Math.max(80, implicitWidth - 16) + 16
        leftPadding: 8
        rightPadding: 8
        topPadding: 8
        bottomPadding: 8
        textFormat: Text.PlainText
        font.family: "monospace"
        font.pixelSize: 11
        font.weight: header ? Font.DemiBold : Font.Normal
        color: header ? view.kivo.textPrimary : view.kivo.textSecondary
    }

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.alpha(view.kivo.surface, 0.2)
        border.width: 1
        border.color: Qt.alpha(view.kivo.border, 0.2)
    }

    Flickable {
        id: flick
        objectName: "sidewaysScroller"
        anchors.fill: parent
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: Math.max(width, table.implicitWidth)
        contentHeight: height
        clip: true

        Column {
            id: table
            Rectangle {
                objectName: "headerRow"
                visible: view.hasHeaders
                width: headerCells.implicitWidth
                height: headerCells.implicitHeight
                color: Qt.alpha(view.kivo.surface, 0.5)
                Row {
                    id: headerCells
                    Repeater {
                        model: view.hasHeaders ? view.headers : []
                        Cell {
                            required property string modelData
                            anchors.verticalCenter: parent.verticalCenter
                            header: true
                            text: modelData
                        }
                    }
                }
            }
            Repeater {
                model: view.rows
                Row {
                    id: bodyRow
                    required property var modelData
                    required property int index
                    objectName: "row" + index
                    Repeater {
                        model: bodyRow.modelData
                        Cell {
                            required property string modelData
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                        }
                    }
                }
            }
        }
    }
}
