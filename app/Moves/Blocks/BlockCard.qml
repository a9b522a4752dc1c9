import QtQuick
import Kivo

// The card most blocks sit on: a rounded rectangle (radius 8) filled with a colour at a low
// opacity, edged by a 1-point border drawn inside the shape (none when `borderColor` is
// undefined), with the content padded on every side. The content (the default property) is laid
// out in a column as wide as the card's inside.
Item {
    id: card

    property color fill: Appearance.kivo.surface
    property real fillOpacity: 0.3
    property var borderColor: Appearance.kivo.border
    property real borderOpacity: 0.3
    property real radius: 8
    property real padding: 12
    // Space between the content's items.
    property real spacing: 0
    default property alias contentData: body.data
    readonly property alias body: body
    // A tappable card (padding included) reports taps.
    property bool tappable: false
    signal tapped()

    width: parent ? parent.width : implicitWidth
    implicitWidth: body.implicitWidth + 2 * padding
    implicitHeight: body.implicitHeight + 2 * padding

    Rectangle {
        objectName: "cardShape"
        anchors.fill: parent
        radius: card.radius
        color: Qt.alpha(card.fill, card.fillOpacity)
        // A Rectangle draws its border inside its bounds.
        border.width: card.borderColor === undefined ? 0 : 1
        border.color: card.borderColor === undefined ? "transparent" : Qt.alpha(card.borderColor, card.borderOpacity)
    }

    TapHandler {
        enabled: card.tappable
        onTapped: card.tapped()
    }

    Column {
        id: body
        x: card.padding
        y: card.padding
        width: Math.max(0, card.width - 2 * card.padding)
        spacing: card.spacing
    }
}
