import QtQuick
import Kivo

// A JSON object as a table: one row per key ({key, value, isComplex}), the key in a fixed column,
// simple values at the trailing edge, nested values as pretty JSON at the leading edge.
Column {
    id: table

    property var rows: []
    readonly property var kivo: Appearance.kivo

    topPadding: 4
    bottomPadding: 4
    spacing: 0

    Repeater {
        model: table.rows
        delegate: Column {
            id: entry
            required property var modelData
            required property int index
            x: 12
            width: table.width - 24
            spacing: 0

            Item {
                width: entry.width
                implicitHeight: Math.max(keyText.implicitHeight, valueText.implicitHeight) + 16

                Text {
                    id: keyText
                    objectName: "key"
                    textFormat: Text.PlainText
                    y: 8
                    width: 110
                    wrapMode: Text.Wrap
                    text: entry.modelData.key
                    color: table.kivo.textSecondary
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                TextEdit {
                    id: valueText
                    objectName: "value"
                    x: 122
                    y: 8
                    width: Math.max(0, entry.width - 122)
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    text: entry.modelData.value
                    horizontalAlignment: entry.modelData.isComplex ? TextEdit.AlignLeft : TextEdit.AlignRight
                    color: entry.modelData.isComplex ? table.kivo.textSecondary : table.kivo.textPrimary
                    font.family: entry.modelData.isComplex ? "monospace" : Qt.application.font.family
                    font.pixelSize: entry.modelData.isComplex ? 10 : 11
                }
            }
            Rectangle {
                visible: entry.index < table.rows.length - 1
                width: entry.width
                height: 1
                color: Qt.rgba(table.kivo.borderSubtle.r, table.kivo.borderSubtle.g, table.kivo.borderSubtle.b, 0.35)
            }
        }
    }
}
