import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The voice block of the General section: the microphone for voice input (stored at once as the
// device's identifier, the empty text for the system default) and the voice shortcuts, which are
// fixed texts. The list is read each time the block is made, that is each time it comes on screen.
AtticCard {
    id: block
    objectName: "voiceBlock"

    // choices, selectedIndex, refresh(), choose(index): the application's VoiceInputDevices unless given.
    property QtObject devices: null
    readonly property var kivo: Appearance.kivo

    Component { id: applicationDevices; VoiceInputDevices {} }
    Component.onCompleted: {
        if (!devices) devices = applicationDevices.createObject(block)
        devices.refresh()
    }

    Column {
        width: parent.width
        spacing: 12

        Item {
            width: parent.width
            height: Math.max(deviceTexts.implicitHeight, picker.height)
            Column {
                id: deviceTexts
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - picker.width - 12
                spacing: 4
                Text {
                    text: "Input Device"
                    textFormat: Text.PlainText
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: block.kivo.textPrimary
                }
                Text {
                    width: parent.width
                    text: "Choose which microphone Kivo should use."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: block.kivo.textSecondary
                }
            }
            ComboBox {
                id: picker
                objectName: "inputDevicePicker"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 240
                height: 28
                font.pixelSize: 12
                textRole: "text"
                valueRole: "value"
                model: block.devices ? block.devices.choices : [{ text: "System Default", value: "" }]
                // The stored identifier decides; a choice is stored and the binding put back (the
                // control assigns its own index on a choice).
                currentIndex: shownIndex()
                function shownIndex() { return block.devices ? block.devices.selectedIndex : 0 }
                onActivated: function(index) {
                    block.devices.choose(index)
                    currentIndex = Qt.binding(shownIndex)
                }
            }
        }

        AtticDivider {}
        AtticBlockHeading { text: "Shortcuts" }
        Column {
            width: parent.width
            spacing: 8
            Repeater {
                model: [{ title: "Push to Talk", shortcut: "Hold Shift" },
                        { title: "Toggle Listening", shortcut: "Shift + Space" },
                        { title: "Cancel", shortcut: "Escape" }]
                Item {
                    required property var modelData
                    width: parent.width
                    height: shortcutTitle.implicitHeight
                    Text {
                        id: shortcutTitle
                        text: modelData.title
                        textFormat: Text.PlainText
                        font.pixelSize: 13
                        color: Appearance.kivo.textPrimary
                    }
                    Text {
                        anchors.right: parent.right
                        text: modelData.shortcut
                        textFormat: Text.PlainText
                        font.family: "DejaVu Sans Mono"
                        font.pixelSize: 12
                        color: Appearance.kivo.textSecondary
                    }
                }
            }
        }
    }
}
