import QtQuick
import Kivo

// A titled part of a loadout section: a small accent bar and the title above the content, which
// takes the header's width.
Column {
    id: header

    property string title
    default property alias content: body.data
    readonly property var kivo: Appearance.kivo

    spacing: 10

    Row {
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 2
            height: 12
            color: header.kivo.accent
        }
        Text {
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            text: header.title
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: header.kivo.textSecondary
        }
    }
    Column {
        id: body
        width: header.width
        spacing: 8
    }
}
