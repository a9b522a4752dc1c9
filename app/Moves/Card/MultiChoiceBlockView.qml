import QtQuick
import Kivo

// Asks for any number of options. `selections` is the card's reading of the recorded answer (the
// chosen options' texts); a tapped row hands its option to `optionFlipped`, which the card adds
// or removes. Rows are told apart by text, so equal options are chosen and cleared together.
Column {
    id: view

    property string blockId
    property string question
    property var options: []
    property var selections: []
    signal optionFlipped(string option)

    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    spacing: 12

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
                readonly property bool chosen: view.selections.indexOf(option) >= 0
                objectName: "option" + index
                fill: chosen ? view.kivo.accent : view.kivo.surface
                fillOpacity: chosen ? 0.1 : 0.3
                borderColor: chosen ? view.kivo.accent : view.kivo.border
                borderOpacity: chosen ? 0.5 : 0.2
                tappable: true
                onTapped: view.optionFlipped(row.option)

                Row {
                    spacing: 8
                    SymbolIcon {
                        objectName: "mark"
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.chosen ? "checkmark.square.fill" : "square"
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
