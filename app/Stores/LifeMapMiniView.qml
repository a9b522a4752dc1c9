import QtQuick
import Kivo

// The LifeMap's corner tile: the last minimap snapshot on the graph background, or the empty tile,
// rounded, outlined and lifted by a faint shadow.
Item {
    id: mini
    property var snapshot: GraphStore.minimapSnapshot
    implicitWidth: 140
    implicitHeight: 80

    // A faint shadow a point below lifts the tile.
    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        cornerRadius: 4
        color: Qt.rgba(0, 0, 0, 0.3)
        radius: 2
        offsetY: 1
    }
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
