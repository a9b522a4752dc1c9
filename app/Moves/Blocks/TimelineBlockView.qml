import QtQuick
import Kivo

// The events an agent put into a timeline block, in the given order: a dot on a connecting line,
// the label with its timestamp (shown as written) and an optional description. Every event gets
// its own row, whatever its id or timestamp.
BlockCard {
    id: view

    // Objects with "timestamp", "label" and optionally "id" and "description".
    property var events: []

    readonly property int count: Array.isArray(events) ? events.length : 0
    readonly property var kivo: Appearance.kivo

    Repeater {
        model: view.count
        delegate: Item {
            id: row
            required property int index
            readonly property var event: view.events[index]
            readonly property var look: DisplayBlocks.timelineRow(index, view.count)
            readonly property bool hasDescription: event.description !== undefined && event.description !== null

            objectName: "event" + index
            width: parent.width
            height: texts.implicitHeight + look.bottomInset

            Rectangle {
                objectName: "dot"
                width: 8
                height: 8
                radius: 4
                color: row.look.accentDot ? view.kivo.accent : view.kivo.textSecondary
            }
            Rectangle {
                objectName: "line"
                visible: row.look.hasLine
                x: 3.5
                y: 8
                width: 1
                height: row.height - 8
                color: Qt.alpha(view.kivo.border, 0.5)
            }
            Column {
                id: texts
                x: 20
                width: parent.width - x
                spacing: 4
                Item {
                    width: parent.width
                    height: Math.max(label.implicitHeight, stamp.implicitHeight)
                    Text {
                        id: label
                        objectName: "label"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - stamp.width - 8
                        text: row.event.label
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: view.kivo.textPrimary
                    }
                    Text {
                        id: stamp
                        objectName: "timestamp"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width / 2)
                        horizontalAlignment: Text.AlignRight
                        text: row.event.timestamp
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.family: "monospace"
                        font.pixelSize: 10
                        color: view.kivo.textTertiary
                    }
                }
                Text {
                    objectName: "description"
                    visible: row.hasDescription
                    width: parent.width
                    text: row.hasDescription ? row.event.description : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: view.kivo.textSecondary
                }
            }
        }
    }
}
