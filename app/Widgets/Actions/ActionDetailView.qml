import QtQuick
import QtQuick.Controls
import Kivo

// The read-only detail sheet of one graph node: a header with the status colour, the name, a
// status badge and a close button, then the node's fields as labelled rows. Shown by the Actions
// list over its grid, and by the cockpit's overlay layer when a node is opened (then `content`
// carries the node and `overlay` closes it).
Rectangle {
    id: sheet

    property var content
    property var overlay
    property var node: content && content.node ? content.node : ({})
    readonly property var shown: node ? node : ({})
    // Rounded when the sheet floats over the list; square in the overlay's panel.
    property real cornerRadius: 0
    signal dismissRequested()

    readonly property var kivo: Appearance.kivo
    readonly property var status: ActionsViews.status(shown)
    readonly property color statusColor: tint(status.color, status.opacity)
    function tint(name, opacity) {
        const c = kivo[name]
        return Qt.rgba(c.r, c.g, c.b, opacity)
    }
    function dismiss() {
        dismissRequested()
        if (overlay)
            overlay.dismiss()
    }

    implicitWidth: 700
    implicitHeight: Math.min(700, header.implicitHeight + 1 + rows.implicitHeight + 48)
    color: kivo.backgroundDark
    radius: cornerRadius

    Item {
        id: header
        objectName: "detailHeader"
        width: parent.width
        implicitHeight: Math.max(titleColumn.implicitHeight, 28) + 40

        Column {
            id: titleColumn
            x: 20
            y: 20
            width: parent.width - 40 - 28 - 8
            spacing: 8
            Row {
                spacing: 12
                width: parent.width
                Rectangle {
                    width: 10
                    height: 10
                    radius: 5
                    anchors.verticalCenter: name.lineCount > 1 ? undefined : parent.verticalCenter
                    y: name.lineCount > 1 ? (name.font.pixelSize * 1.2 - 10) / 2 : 0
                    color: sheet.statusColor
                }
                Text {
                    id: name
                    width: parent.width - 22
                    text: sheet.shown.name !== undefined ? sheet.shown.name : ""
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 20
                    font.weight: Font.DemiBold
                    color: sheet.kivo.textPrimary
                }
            }
            StatusBadge {
                label: sheet.status.label
                color: sheet.statusColor
                size: StatusBadge.Compact
            }
        }

        Rectangle {
            id: closeButton
            objectName: "closeButton"
            x: parent.width - 20 - width
            y: 20
            width: 28
            height: 28
            radius: 14
            color: sheet.kivo.surface
            Repeater {
                model: [45, -45]
                Rectangle {
                    required property int modelData
                    anchors.centerIn: parent
                    width: 11
                    height: 1.6
                    radius: 0.8
                    rotation: modelData
                    antialiasing: true
                    color: sheet.kivo.textSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: sheet.dismiss()
            }
        }
    }

    Rectangle {
        id: divider
        y: header.height
        width: parent.width
        height: 1
        color: sheet.kivo.borderSubtle
    }

    Flickable {
        id: scroller
        y: divider.y + 1
        width: parent.width
        height: parent.height - y - sheet.cornerRadius / 2
        clip: true
        contentHeight: rows.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: scroller.contentHeight > scroller.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        Column {
            id: rows
            x: 24
            y: 24
            width: scroller.width - 48
            spacing: 16
            Repeater {
                model: ActionsViews.detailRows(sheet.shown)
                Column {
                    required property var modelData
                    objectName: "detailRow"
                    property string title: modelData.title
                    property string value: modelData.value
                    width: rows.width
                    spacing: 6
                    Text {
                        text: modelData.title
                        textFormat: Text.PlainText
                        font.family: "monospace"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        font.letterSpacing: 1.1
                        color: sheet.kivo.textSecondary
                    }
                    Rectangle {
                        width: parent.width
                        height: valueText.implicitHeight + 16
                        radius: 8
                        color: sheet.kivo.surface
                        border.width: 1
                        border.color: sheet.kivo.borderSubtle
                        Text {
                            id: valueText
                            x: 10
                            y: 8
                            width: parent.width - 20
                            text: modelData.value
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font.pixelSize: 14
                            color: sheet.kivo.textPrimary
                        }
                    }
                }
            }
        }
    }
}
