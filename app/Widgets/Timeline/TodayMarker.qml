import QtQuick
import Kivo

// Today on the axis: a vertical line brightest where the axis runs, a glowing dot on the axis and a
// "TODAY" chip floating above it. Fills the frame it is given and centres everything in it.
Item {
    id: marker
    readonly property var kivo: Appearance.kivo
    function fade(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    Rectangle {
        objectName: "dayLine"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 2
        height: parent.height
        gradient: Gradient {
            GradientStop { position: 0; color: marker.fade(marker.kivo.accent, 0) }
            GradientStop { position: 0.25; color: marker.fade(marker.kivo.accent, 0.3) }
            GradientStop { position: 0.5; color: marker.fade(marker.kivo.accent, 0.5) }
            GradientStop { position: 0.75; color: marker.fade(marker.kivo.accent, 0.3) }
            GradientStop { position: 1; color: marker.fade(marker.kivo.accent, 0) }
        }
    }

    Glow {
        anchors.fill: dot
        anchors.margins: -extent
        shape: Glow.Ellipse
        color: marker.fade(marker.kivo.accent, 0.6)
        radius: 8
    }
    Rectangle {
        id: dot
        objectName: "todayDot"
        anchors.centerIn: parent
        width: 16
        height: 16
        radius: 8
        color: marker.kivo.accent
        border.width: 3
        border.color: marker.kivo.backgroundDark
    }

    Rectangle {
        id: chip
        objectName: "todayChip"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -36
        width: label.implicitWidth + 24
        height: label.implicitHeight + 12
        radius: height / 2
        color: marker.kivo.backgroundDark
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: marker.fade(marker.kivo.accent, 0.15)
            border.width: 1
            border.color: marker.fade(marker.kivo.accent, 0.3)
        }
        Text {
            id: label
            anchors.centerIn: parent
            text: "TODAY"
            font.family: "monospace"
            font.pixelSize: 10
            font.bold: true
            color: marker.kivo.accent
        }
    }
}
