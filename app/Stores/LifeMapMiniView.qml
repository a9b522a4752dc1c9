import QtQuick
import Kivo

// The LifeMap's corner tile: the last minimap snapshot on the graph background, or the empty tile.
Item {
    id: mini
    property var snapshot: GraphStore.minimapSnapshot
    implicitWidth: 140
    implicitHeight: 80

    Rectangle {
        id: tile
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
        radius: 4
        color: "transparent"
        border.width: 1.5
        border.color: Qt.rgba(0, 0, 0, 0.6)
    }
}
