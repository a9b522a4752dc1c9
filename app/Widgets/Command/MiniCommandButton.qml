import QtQuick
import Kivo

// One command of the compact view: a small icon and label on a rounded chip.
Item {
    id: button

    property string icon
    property string label
    property bool isHovered: pointer.containsMouse
    signal triggered()

    readonly property color tint: isHovered ? Appearance.kivo.accent : Appearance.kivo.textSecondary
    function tinted(color, opacity) { return Qt.rgba(color.r, color.g, color.b, opacity) }

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: button.isHovered ? button.tinted(Appearance.kivo.accent, 0.1) : button.tinted(Appearance.kivo.surface, 0.3)
    }

    Row {
        id: row
        x: 8
        y: 4
        spacing: 6
        Item {
            width: 12
            height: 12
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon {
                anchors.centerIn: parent
                name: button.icon
                size: 9
                color: button.tint
            }
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            font.family: "monospace"
            font.pixelSize: 9
            font.bold: true
            color: button.tint
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.triggered()
    }
}
