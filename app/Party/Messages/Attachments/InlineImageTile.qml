import QtQuick
import QtQuick.Controls
import Kivo

// One inline image of a chat message: the picture fitted into at most `maxWidth`, decoded on a
// worker at the size it is shown; a click asks for the preview, the context menu copies, saves or
// opens it.
Item {
    id: tile
    property inlinePartyImage image
    property real maxWidth: 400
    // Device pixels per point, for decoding at the shown size (the section reads its screen once).
    property real pixelRatio: 1
    readonly property var kivo: Appearance.kivo
    readonly property real aspect: image.pixelSize.width > 0 ? image.pixelSize.height / image.pixelSize.width : 1
    signal previewRequested(inlinePartyImage image)
    signal saveRequested(inlinePartyImage image)

    implicitWidth: Math.min(maxWidth, Math.max(1, image.pixelSize.width))
    implicitHeight: Math.round(implicitWidth * aspect)

    Image {
        id: picture
        objectName: "tilePicture"
        anchors.fill: parent
        source: tile.image.fileUrl
        asynchronous: true
        fillMode: Image.PreserveAspectFit
        sourceSize.width: Math.ceil(tile.width * tile.pixelRatio)
        sourceSize.height: Math.ceil(tile.height * tile.pixelRatio)
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "transparent"
        border.width: 1
        border.color: Qt.alpha(tile.kivo.textSecondary, 0.2)
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: tile.previewRequested(tile.image)
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => menu.popup(point.position.x, point.position.y)
    }

    Menu {
        id: menu
        objectName: "tileMenu"
        MenuItem {
            text: qsTr("Copy Image")
            onTriggered: InlineImageActions.copyImage(tile.image)
        }
        MenuItem {
            text: qsTr("Save As...")
            onTriggered: tile.saveRequested(tile.image)
        }
        MenuItem {
            text: qsTr("Open in Preview")
            onTriggered: InlineImageActions.openImage(tile.image)
        }
    }
}
