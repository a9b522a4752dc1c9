import QtQuick
import Kivo

// The first line of every settings section: its symbol in the accent colour beside its title.
Item {
    id: header

    property string title
    property string icon
    readonly property var kivo: Appearance.kivo

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 8

    Row {
        id: row
        spacing: 10
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: header.icon
            size: 20
            color: header.kivo.accent
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: header.title
            textFormat: Text.PlainText
            font.pixelSize: 24
            font.bold: true
            color: header.kivo.textPrimary
        }
    }
}
