import QtQuick
import Kivo

// The square icon of an MCP server on the integration cards: the server's remote image when its
// address parses and the image loads (through the shared registry icon cache), else the drawn
// placeholder. Corner radius: a fifth of the side, at least 5.
Item {
    id: icon

    property string iconURL
    property real size: 34
    readonly property real radius: Math.max(size * 0.2, 5)
    readonly property var kivo: Appearance.kivo
    readonly property bool showsImage: image.ready

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Rectangle {
        objectName: "fallbackIcon"
        anchors.fill: parent
        visible: !image.ready
        radius: icon.radius
        color: icon.kivo.backgroundDark
        SymbolIcon {
            anchors.centerIn: parent
            name: "puzzlepiece.extension"
            size: Math.max(icon.size * 0.42, 10)
            color: icon.kivo.textSecondary
        }
    }
    RegistryIconImage {
        id: image
        anchors.fill: parent
        url: icon.iconURL
        radius: icon.radius
        visible: ready
    }
    Rectangle {
        anchors.fill: parent
        radius: icon.radius
        color: "transparent"
        border.width: 1
        border.color: icon.kivo.borderSubtle
    }
}
