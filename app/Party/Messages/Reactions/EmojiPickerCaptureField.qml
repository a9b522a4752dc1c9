import QtQuick
import QtQuick.Controls
import Kivo

// The field of the emoji picker that takes typed or pasted emoji: it registers itself with its
// controller as the capture field and hands it every change of its text.
TextField {
    id: field
    property EmojiPickerController controller

    placeholderText: qsTr("Type or paste an emoji")
    font.pixelSize: 14
    onTextChanged: if (controller) controller.handleTextChange(text)
    onControllerChanged: if (controller) controller.textField = field
    Component.onCompleted: if (controller) controller.textField = field
}
