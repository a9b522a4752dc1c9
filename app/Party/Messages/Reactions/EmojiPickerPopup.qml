import QtQuick
import QtQuick.Controls
import Kivo

// The emoji picker of one message card: a grid of the emoji that show as pictures and a field for
// any other one. It opens when its controller asks for a pick and closes once the pick is
// delivered; closing it without a pick leaves the pick pending.
Popup {
    id: popup
    property EmojiPickerController controller
    readonly property var kivo: Appearance.kivo
    readonly property int columns: 9
    readonly property int cell: 34

    padding: 8
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    background: Rectangle {
        radius: 8
        color: popup.kivo.surface
        border.width: 1
        border.color: Qt.alpha(popup.kivo.borderSubtle, 0.6)
    }

    Connections {
        target: popup.controller
        function onPickerRequested() { popup.open() }
        function onPendingChanged() { if (!popup.controller.pending) popup.close() }
    }

    contentItem: Column {
        spacing: 8
        EmojiPickerCaptureField {
            objectName: "emojiCaptureField"
            width: grid.width
            controller: popup.controller
        }
        GridView {
            id: grid
            objectName: "emojiGrid"
            width: popup.columns * popup.cell
            height: popup.cell * 7
            clip: true
            cellWidth: popup.cell
            cellHeight: popup.cell
            model: EmojiCatalog.presentationEmoji
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                required property string modelData
                width: popup.cell
                height: popup.cell
                radius: 6
                color: hover.hovered ? Qt.alpha(popup.kivo.accent, 0.18) : "transparent"
                Text {
                    anchors.centerIn: parent
                    text: parent.modelData
                    textFormat: Text.PlainText
                    font.pixelSize: 20
                }
                HoverHandler { id: hover }
                TapHandler { onTapped: if (popup.controller) popup.controller.handleTextChange(parent.modelData) }
            }
        }
    }
}
