import QtQuick
import Kivo

// A question over a numbered list of items in ranked order. The order shown is kept by the view
// (filled from the block's items the first time there are any) and is not recorded anywhere; the
// handle marks offer no reordering.
Column {
    id: view

    property string blockId
    property string question
    property var items: []
    property var orderedItems: []

    readonly property var kivo: Appearance.kivo

    function fillOrder() {
        if (orderedItems.length === 0) {
            orderedItems = items.slice()
        }
    }

    width: parent ? parent.width : implicitWidth
    spacing: 12

    Component.onCompleted: fillOrder()
    onVisibleChanged: if (visible) fillOrder()

    Text {
        objectName: "question"
        width: parent.width
        text: view.question
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        font.weight: Font.Medium
        color: view.kivo.textPrimary
    }

    Column {
        width: parent.width
        spacing: 8
        visible: view.orderedItems.length > 0

        Repeater {
            model: view.orderedItems

            BlockCard {
                id: row
                required property int index
                required property string modelData
                objectName: "item" + index
                fillOpacity: 0.3
                borderColor: undefined

                Item {
                    width: parent.width
                    height: Math.max(position.implicitHeight, label.implicitHeight, handle.height)
                    Text {
                        id: position
                        objectName: "position"
                        textFormat: Text.PlainText
                        width: 24
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: String(row.index + 1)
                        font.family: "monospace"
                        font.pixelSize: 11
                        font.bold: true
                        color: view.kivo.accent
                    }
                    Text {
                        id: label
                        x: position.width + 8
                        width: parent.width - x - handle.width - 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.modelData
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: view.kivo.textPrimary
                    }
                    SymbolIcon {
                        id: handle
                        objectName: "handle"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        name: "line.3.horizontal"
                        color: view.kivo.textSecondary
                        size: 14
                    }
                }
            }
        }
    }
}
