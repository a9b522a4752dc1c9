import QtQuick
import Kivo

// The Timeline widget's corner tile: the latest picture of the strip on the graph background (or
// the plain background before any), rounded, outlined and lifted by a faint shadow.
Item {
    id: mini
    property var snapshot: TimelineStore.timelineSnapshot
    implicitWidth: 140
    implicitHeight: 80

    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        cornerRadius: 4
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 2
        offsetY: 1
    }
    Rectangle {
        anchors.fill: parent
        radius: 4
        color: mini.Appearance.kivo.graphBackground
        clip: true
        MinimapImage {
            anchors.fill: parent
            image: mini.snapshot
        }
    }
    Rectangle {
        anchors.fill: parent
        anchors.margins: -0.75
        radius: 4.75
        color: "transparent"
        border.width: 1.5
        border.color: Qt.rgba(0, 0, 0, 0.6)
    }
}
