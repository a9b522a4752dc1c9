import QtQuick
import Kivo

// Asks for exactly one of several options. The card hands in the block's recorded answer
// (`selection`: the chosen option's text, or undefined while none is recorded) and records what
// `selectionWritten` gives: a tapped row's text, or the default option's when the view appears
// with nothing recorded. Rows are told apart by position, so equal texts make separate rows.
Column {
    id: view

    property string blockId
    property string question
    property var options: []
    property var defaultOption: undefined
    property var selection: undefined
    signal selectionWritten(string value)

    readonly property var kivo: Appearance.kivo

    function applyDefault() {
        const value = MoveBlocks.choiceDefault(selection, options, defaultOption)
        if (value !== undefined) {
            selectionWritten(value)
        }
    }

    width: parent ? parent.width : implicitWidth
    spacing: 12

    Component.onCompleted: applyDefault()
    onVisibleChanged: if (visible) applyDefault()

    Text {
        objectName: "question"
        width: parent.width
        text: view.question
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        font.weight: Font.Medium
        color: view.kivo.textPrimary
    }

    Column {
        width: parent.width
        spacing: 8
        visible: view.options.length > 0

        Repeater {
            model: view.options.length

            BlockCard {
                id: row
                required property int index
                readonly property string option: view.options[index]
                readonly property bool chosen: MoveBlocks.isChosen(view.selection, option)
                objectName: "option" + index
                fill: chosen ? view.kivo.accent : view.kivo.surface
                fillOpacity: chosen ? 0.1 : 0.3
                borderColor: chosen ? view.kivo.accent : view.kivo.border
                borderOpacity: chosen ? 0.5 : 0.2
                tappable: true
                onTapped: view.selectionWritten(row.option)

                Row {
                    spacing: 8
                    SymbolIcon {
                        objectName: "mark"
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.chosen ? "checkmark.circle.fill" : "circle"
                        color: row.chosen ? view.kivo.accent : view.kivo.textSecondary
                        size: 16
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: row.body.width - 24
                        text: row.option
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: view.kivo.textPrimary
                    }
                }

            }
        }
    }
}
