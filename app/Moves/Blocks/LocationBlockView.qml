import QtQuick
import Kivo

// A place: a pin, the label when there is one, the coordinates to four decimals, and a button that
// opens the place as a geo link (with every digit of the numbers) in the user's map program.
BlockCard {
    id: view

    property real lat: 0
    property real lng: 0
    property var label: undefined
    readonly property bool hasLabel: label !== undefined && label !== null
    readonly property alias mapButton: mapButton

    Item {
        width: parent.width
        implicitHeight: Math.max(pin.height, lines.implicitHeight, mapButton.implicitHeight)

        Rectangle {
            id: pin
            width: 32
            height: 32
            anchors.verticalCenter: parent.verticalCenter
            radius: 6
            color: Qt.alpha(Appearance.kivo.accent, 0.1)
            SymbolIcon {
                anchors.centerIn: parent
                name: "location.fill"
                size: 16
                color: Appearance.kivo.accent
            }
        }
        Column {
            id: lines
            anchors.left: pin.right
            anchors.leftMargin: 12
            anchors.right: mapButton.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 4
            Text {
                objectName: "label"
                visible: view.hasLabel
                width: parent.width
                text: view.hasLabel ? String(view.label) : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Appearance.kivo.textPrimary
                font.pixelSize: 13
                font.weight: Font.Medium
            }
            Text {
                objectName: "coordinates"
                width: parent.width
                text: BlockRendering.coordinatesText(view.lat, view.lng)
                textFormat: Text.PlainText
                color: Appearance.kivo.textSecondary
                font.family: "monospace"
                font.pixelSize: 10
            }
        }
        SymbolButton {
            id: mapButton
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "map"
            size: 14
            color: Appearance.kivo.accent
            onClicked: BlockRendering.openInMaps(view.lat, view.lng, view.label)
        }
    }
}
