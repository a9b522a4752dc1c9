import QtQuick
import Kivo

// What follows the pointer while an agent is dragged: the agent's accent dot and name on a
// surface-coloured capsule, lifted off whatever it passes over by a faint shadow all round.
Item {
    id: preview

    property string name
    property color accentColor
    readonly property var kivo: Appearance.kivo

    implicitWidth: content.implicitWidth + 20
    implicitHeight: content.implicitHeight + 12

    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 4
        cornerRadius: preview.height / 2
    }
    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: preview.kivo.surface
    }
    Row {
        id: content
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: preview.accentColor
        }
        Text {
            objectName: "name"
            anchors.verticalCenter: parent.verticalCenter
            textFormat: Text.PlainText
            text: preview.name
            font { pixelSize: 11; weight: Font.DemiBold }
            color: preview.kivo.textPrimary
        }
    }
}
