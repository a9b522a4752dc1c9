import QtQuick
import Kivo

// Stands in for a block of a type this application does not know, naming the type.
BlockCard {
    id: view

    property string type

    fillOpacity: 0.2
    borderOpacity: 0.2

    Row {
        width: parent.width
        spacing: 8
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: "questionmark.circle"
            color: Appearance.kivo.textSecondary
            size: 14
        }
        Text {
            objectName: "text"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 22
            text: DisplayBlocks.unknownText(view.type)
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Appearance.kivo.textSecondary
        }
    }
}
