import QtQuick
import QtQuick.Controls
import Kivo

// Asks for a number: a slider over [min, max] when both bounds are given (and min is not above
// max), else a number field in the user's locale. `value` is the card's reading of the answer.
// The slider hands every step to `valueWritten(v, false)` and the value it was let go at to
// `valueWritten(v, true)`; the field hands its number over when the edit is committed.
Column {
    id: view

    property string blockId
    property string question
    property var min: undefined
    property var max: undefined
    property real value: 0
    signal valueWritten(real value, bool commit)

    readonly property var kivo: Appearance.kivo
    readonly property bool bounded: typeof min === "number" && typeof max === "number" && min <= max
    readonly property alias slider: slider
    readonly property alias field: field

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
        visible: view.bounded

        Slider {
            id: slider
            objectName: "slider"
            width: parent.width
            from: view.bounded ? view.min : 0
            to: view.bounded ? view.max : 1
            value: view.value
            palette.dark: view.kivo.accent
            palette.highlight: view.kivo.accent
            onMoved: view.valueWritten(value, false)
            onPressedChanged: if (!pressed) view.valueWritten(value, true)
        }

        Item {
            width: parent.width
            height: Math.max(minLabel.implicitHeight, valueLabel.implicitHeight)
            Text {
                id: minLabel
                objectName: "minLabel"
                textFormat: Text.PlainText
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: view.bounded ? MoveCardFormat.whole(view.min) : ""
                font.family: "monospace"
                font.pixelSize: 10
                color: view.kivo.textSecondary
            }
            Text {
                id: valueLabel
                objectName: "valueLabel"
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: MoveCardFormat.whole(view.value)
                font.family: "monospace"
                font.pixelSize: 12
                font.weight: Font.Medium
                color: view.kivo.accent
            }
            Text {
                objectName: "maxLabel"
                textFormat: Text.PlainText
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: view.bounded ? MoveCardFormat.whole(view.max) : ""
                font.family: "monospace"
                font.pixelSize: 10
                color: view.kivo.textSecondary
            }
        }
    }

    BlockCard {
        objectName: "fieldBox"
        visible: !view.bounded
        borderOpacity: 0.3

        TextInput {
            id: field
            objectName: "field"
            activeFocusOnTab: true
            width: parent.width
            font.family: "monospace"
            font.pixelSize: 13
            color: view.kivo.textPrimary
            selectionColor: view.kivo.accent
            selectByMouse: true
            clip: true
            text: MoveCardFormat.localNumber(view.value)

            function commit() {
                const number = MoveCardFormat.readLocalNumber(text)
                if (number !== undefined) {
                    view.valueWritten(number, true)
                }
                text = Qt.binding(function() { return MoveCardFormat.localNumber(view.value) })
            }
            onAccepted: commit()
            onEditingFinished: if (!activeFocus) commit()

            Text {
                objectName: "prompt"
                visible: field.text.length === 0
                text: qsTr("Enter a number")
                font: field.font
                color: view.kivo.textTertiary
            }
        }
    }
}
