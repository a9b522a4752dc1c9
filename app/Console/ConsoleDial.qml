import QtQuick
import Kivo

// A small labelled counter of the console: caption over value, in a bordered rounded box.
Item {
    id: dial
    property string label
    property string value
    property bool isActive: false
    readonly property var kivo: Appearance.kivo

    implicitWidth: stack.implicitWidth + 20
    implicitHeight: stack.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: Qt.alpha(dial.kivo.surface, 0.4)
        border.width: 1
        border.color: Qt.alpha(dial.isActive ? dial.kivo.accent : dial.kivo.border, 0.4)
    }
    Column {
        id: stack
        anchors.centerIn: parent
        spacing: 1
        Text {
            objectName: "dialLabel"
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: dial.label
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 8
            font.bold: true
            font.letterSpacing: 1.2
            color: Qt.alpha(dial.kivo.textSecondary, 0.6)
        }
        Text {
            objectName: "dialValue"
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: dial.value
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            font.bold: true
            color: dial.isActive ? dial.kivo.accent : dial.kivo.textSecondary
        }
    }
}
