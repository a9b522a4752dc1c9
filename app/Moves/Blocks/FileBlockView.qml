import QtQuick
import Kivo

// A file attached to a move: its name (wrapping) and its reference on one line, cut in the middle
// so both its start and its extension stay visible. Nothing is resolved or opened.
BlockCard {
    id: view

    property string ref
    property string filename

    readonly property var kivo: Appearance.kivo

    borderOpacity: 0.2

    Item {
        width: parent.width
        height: Math.max(20, texts.implicitHeight)

        SymbolIcon {
            objectName: "kindIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: "doc.fill"
            size: 20
            color: view.kivo.accent
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: 32
            width: parent.width - 32
            spacing: 2
            Text {
                objectName: "filename"
                width: parent.width
                text: view.filename
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: "monospace"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "ref"
                width: parent.width
                text: view.ref
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: 10
                color: view.kivo.textSecondary
            }
        }
    }
}
