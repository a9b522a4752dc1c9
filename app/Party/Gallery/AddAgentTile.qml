import QtQuick
import QtQuick.Shapes
import Kivo

// The dashed "+" tile that seats an agent in a role: "Add agent" while the role is empty, "Add"
// otherwise; accent-coloured while a text drag is over the gallery. A click emits `clicked`.
Item {
    id: tile

    property bool isEmptyRole: true
    property bool isDropTargeted: false
    signal clicked()

    readonly property var kivo: Appearance.kivo
    readonly property color tint: isDropTargeted ? kivo.accent : Qt.rgba(kivo.textSecondary.r, kivo.textSecondary.g, kivo.textSecondary.b, 0.3)

    width: 80
    height: 100

    Column {
        anchors.centerIn: parent
        spacing: 6
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 48; height: 48
            // Dashes inside the square: 6 on, 4 off, two wide.
            Shape {
                anchors.fill: parent
                ShapePath {
                    strokeColor: tile.tint
                    strokeWidth: 2
                    fillColor: "transparent"
                    strokeStyle: ShapePath.DashLine
                    dashPattern: [3, 2]
                    startX: 13; startY: 1
                    PathLine { x: 35; y: 1 }
                    PathArc { x: 47; y: 13; radiusX: 12; radiusY: 12 }
                    PathLine { x: 47; y: 35 }
                    PathArc { x: 35; y: 47; radiusX: 12; radiusY: 12 }
                    PathLine { x: 13; y: 47 }
                    PathArc { x: 1; y: 35; radiusX: 12; radiusY: 12 }
                    PathLine { x: 1; y: 13 }
                    PathArc { x: 13; y: 1; radiusX: 12; radiusY: 12 }
                }
            }
            SymbolIcon {
                anchors.centerIn: parent
                name: "plus"
                size: 16
                color: tile.isDropTargeted ? tile.kivo.accent
                                           : Qt.rgba(tile.kivo.textSecondary.r, tile.kivo.textSecondary.g, tile.kivo.textSecondary.b, 0.5)
            }
        }
        Text {
            objectName: "label"
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: tile.isEmptyRole ? "Add agent" : "Add"
            font.pixelSize: 10
            font.weight: Font.Medium
            color: Qt.rgba(tile.kivo.textSecondary.r, tile.kivo.textSecondary.g, tile.kivo.textSecondary.b, 0.5)
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: tile.clicked()
    }
}
