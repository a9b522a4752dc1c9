import QtQuick
import Kivo

// The card every conversation item is drawn in: a rounded fill, an optional accent bar over the
// leading edge and a border that the caller's hover state strengthens. The card adds no padding;
// its rows (the default property) pad themselves and take its full width.
Item {
    id: card

    // Set by the caller; the card never tracks the pointer itself.
    property bool isHovered: false
    property color background: "transparent"
    // A colour for the leading accent bar, or undefined for none.
    property var accent: undefined
    default property alias content: column.data

    readonly property bool hasAccent: accent !== undefined && accent !== null
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: card.background
    }

    Column {
        id: column
        width: card.width
        spacing: 0
    }

    // Drawn over the content, not beside it: the rows keep their place with or without it.
    Rectangle {
        objectName: "accentBar"
        visible: card.hasAccent
        x: 0
        y: 2
        width: 3
        height: Math.max(0, card.height - 4)
        radius: 2
        color: card.hasAccent ? card.accent : "transparent"
    }

    // The outline stroked on the card's edge: half the line lies outside it.
    Rectangle {
        objectName: "border"
        readonly property real lineWidth: card.isHovered ? 1.2 : 1.0
        readonly property color lineColor: card.isHovered ? card.kivo.accent : card.kivo.borderSubtle
        anchors.fill: parent
        anchors.margins: -lineWidth / 2
        radius: 8 + lineWidth / 2
        color: "transparent"
        border.width: lineWidth
        border.color: Qt.rgba(lineColor.r, lineColor.g, lineColor.b, card.isHovered ? 0.45 : 0.3)
    }
}
