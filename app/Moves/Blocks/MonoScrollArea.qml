import QtQuick
import Kivo

// Unwrapped monospaced text in an area that scrolls sideways only, with no scroll indicators: as
// tall as the whole text (or `maxHeight`, cutting off what does not fit), on a rounded background.
Item {
    id: area
    property string text
    property color textColor: Appearance.kivo.textPrimary
    property int fontSize: 12
    property real padding: 12
    property color background: "black"
    property real backgroundOpacity: 0.3
    property real radius: 6
    property var maxHeight: undefined
    readonly property alias flickable: flick
    readonly property real naturalHeight: label.implicitHeight + 2 * padding

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + 2 * padding
    implicitHeight: typeof maxHeight === "number" ? Math.min(maxHeight, naturalHeight) : naturalHeight

    Rectangle {
        anchors.fill: parent
        radius: area.radius
        color: Qt.alpha(area.background, area.backgroundOpacity)
    }

    Flickable {
        id: flick
        objectName: "sidewaysScroller"
        anchors.fill: parent
        clip: true
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        contentWidth: Math.max(width, label.implicitWidth + 2 * area.padding)
        contentHeight: height

        Text {
            id: label
            objectName: "monoText"
            x: area.padding
            y: area.padding
            text: area.text
            textFormat: Text.PlainText
            wrapMode: Text.NoWrap
            font.family: "monospace"
            font.pixelSize: area.fontSize
            color: area.textColor
        }
    }
}
