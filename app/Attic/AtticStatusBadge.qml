import QtQuick
import Kivo

// A state in a colour: an optional dot and the text, both in `color`. The caller picks both.
Row {
    id: badge

    property string text
    property color color
    property bool showDot: true

    spacing: 6

    Rectangle {
        objectName: "dot"
        anchors.verticalCenter: parent.verticalCenter
        visible: badge.showDot
        width: 8
        height: 8
        radius: 4
        color: badge.color
    }
    Text {
        objectName: "label"
        anchors.verticalCenter: parent.verticalCenter
        text: badge.text
        textFormat: Text.PlainText
        font.pixelSize: 12
        font.weight: Font.Medium
        color: badge.color
    }
}
