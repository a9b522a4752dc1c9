import QtQuick
import Kivo

// A question and a field for a typed answer. `text` is the block's recorded answer ("" while none
// is); every edit hands the whole field, untrimmed, to `textWritten` at once. The field is 3 to 6
// lines tall and scrolls inside beyond that. A click anywhere in the field's box puts the keyboard
// there, not only one on a line of text: otherwise what a person types next goes to whatever held
// the focus before.
Column {
    id: view

    property string blockId
    property string question
    property var placeholder: undefined
    property string text
    signal textWritten(string value)

    readonly property var kivo: Appearance.kivo
    readonly property alias field: field
    readonly property real lineHeight: metrics.lineSpacing

    width: parent ? parent.width : implicitWidth
    spacing: 12

    FontMetrics {
        id: metrics
        font: field.font
    }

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

    BlockCard {
        id: box
        objectName: "fieldBox"
        borderOpacity: 0.3
        // The padding around the field: the caret goes to the end, as after a click below the text.
        tappable: true
        onTapped: {
            if (field.activeFocus) return
            field.forceActiveFocus(Qt.MouseFocusReason)
            field.cursorPosition = field.length
        }

        Flickable {
            id: scroller
            objectName: "fieldScroller"
            width: parent.width
            height: Math.min(Math.max(field.implicitHeight, 3 * view.lineHeight), 6 * view.lineHeight)
            contentWidth: width
            contentHeight: field.implicitHeight
            clip: true
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds

            TextEdit {
                id: field
                objectName: "field"
                width: scroller.width
                // At least the box's height, so a click on its empty lines lands in the field itself.
                height: Math.max(implicitHeight, scroller.height)
                wrapMode: TextEdit.Wrap
                textFormat: TextEdit.PlainText
                selectByMouse: true
                font.pixelSize: 13
                color: view.kivo.textPrimary
                selectionColor: view.kivo.accent
                Component.onCompleted: text = view.text
                onTextChanged: if (text !== view.text) view.textWritten(text)
                // Keep the caret in sight while typing past the sixth line.
                onCursorRectangleChanged: {
                    if (cursorRectangle.y < scroller.contentY) {
                        scroller.contentY = cursorRectangle.y
                    } else if (cursorRectangle.y + cursorRectangle.height > scroller.contentY + scroller.height) {
                        scroller.contentY = cursorRectangle.y + cursorRectangle.height - scroller.height
                    }
                }

                Text {
                    objectName: "prompt"
                    visible: field.text.length === 0
                    width: parent.width
                    text: MoveBlocks.freeformPrompt(view.placeholder)
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: field.font
                    color: view.kivo.textTertiary
                }
            }
        }
    }

    // The card's answer changed from outside (restored, or recorded elsewhere): show it.
    onTextChanged: if (field.text !== text) field.text = text
}
