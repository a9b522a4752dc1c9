import QtQuick
import Kivo

// A moment an agent names: a calendar badge, the long date, the short time and how far away it
// is, in the user's locale and zone. An unreadable text shows the current moment. The texts are
// worked out when the view is built (or its fields change), not refreshed in between.
BlockCard {
    id: view

    // A binding that reads the clock through a call passes its revision here as well, so it is
    // evaluated again when the clock changes (the QML compiler drops a read whose value is left
    // unused, as the left side of a comma).
    function following(revision, value) { return value }

    property string iso
    property var label: undefined

    readonly property bool hasLabel: label !== undefined && label !== null
    // Reads the clock's revision so a pinned clock (tests) redraws the texts.
    readonly property var texts: following(DisplayBlocks.clockRevision, DisplayBlocks.moment(iso))
    readonly property var kivo: Appearance.kivo

    Item {
        width: parent.width
        height: Math.max(badge.height, lines.implicitHeight)

        Rectangle {
            id: badge
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 8
            color: Qt.alpha(view.kivo.surface, 0.5)
            Column {
                anchors.centerIn: parent
                spacing: 2
                Text {
                    objectName: "month"
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: view.texts.month
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    color: view.kivo.accent
                }
                Text {
                    objectName: "day"
                    textFormat: Text.PlainText
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: view.texts.day
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: view.kivo.textPrimary
                }
            }
        }
        Column {
            id: lines
            anchors.verticalCenter: parent.verticalCenter
            x: badge.width + 12
            width: relative.x - 12 - x
            spacing: 4
            Text {
                objectName: "label"
                visible: view.hasLabel
                width: parent.width
                text: view.hasLabel ? view.label : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "date"
                textFormat: Text.PlainText
                width: parent.width
                text: view.texts.date
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: view.hasLabel ? view.kivo.textSecondary : view.kivo.textPrimary
            }
            Text {
                objectName: "time"
                textFormat: Text.PlainText
                width: parent.width
                text: view.texts.time
                font.family: "monospace"
                font.pixelSize: 11
                color: view.kivo.textSecondary
            }
        }
        Text {
            id: relative
            objectName: "relative"
            textFormat: Text.PlainText
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: view.texts.relative
            font.pixelSize: 11
            color: DisplayBlocks.tone(view.texts.tint, Appearance.isDark)
        }
    }
}
