import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Kivo

// The console strip at the foot of the cockpit: the orb, three status lines about voice input, the
// universal input with its attach button, and the dials. The logic is ConsoleState; this view draws
// it and keeps the input's focus in step with `console.inputFocused`.
Item {
    id: root
    // Runs after a tap on the strip that no inner control took (the cockpit toggles the party).
    signal tapped()
    // A fixed time for the orb's pulses (still images); NaN runs on the clock.
    property alias orbTime: orb.time
    readonly property alias consoleState: logic
    readonly property alias orb: orb
    // Takes the keyboard when the input lets it go (the cockpit root; the strip itself by default).
    property Item focusReturnTarget: root
    // While set, keys typed in the input go to this item first; what it accepts never reaches the input.
    property Item keysPassTo: null
    readonly property var kivo: Appearance.kivo

    implicitHeight: 106

    ConsoleState {
        id: logic
        window: root.Window.window
        onTapped: root.tapped()
        onInputFocusedChanged: {
            if (inputFocused) field.forceActiveFocus()
            else if (field.activeFocus) root.focusReturnTarget.forceActiveFocus()
        }
    }
    Component.onCompleted: logic.appear()

    Rectangle {
        anchors.fill: parent
        color: root.kivo.backgroundLight
    }
    Rectangle {
        width: parent.width
        height: 1
        color: root.kivo.accent
        opacity: stripHover.hovered ? 0.3 : 0.15
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }
    HoverHandler { id: stripHover }
    MouseArea {
        objectName: "strip"
        anchors.fill: parent
        onClicked: logic.stripTapped()
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.topMargin: 12
        anchors.bottomMargin: 22
        spacing: 24

        Item {
            Layout.preferredWidth: 72
            Layout.preferredHeight: 72
            Layout.alignment: Qt.AlignTop
            CoreJewel {
                id: orb
                objectName: "orb"
                anchors.centerIn: parent
                width: 124
                height: 124
                frameSize: 72
                color: root.kivo.accent
                isListening: logic.isListening
                onTapped: logic.orbTapped()
            }
        }

        Column {
            Layout.preferredWidth: 160
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            Text {
                text: "Voice Input"
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 8
                font.bold: true
                font.letterSpacing: 1.5
                color: Qt.alpha(root.kivo.accent, 0.8)
            }
            Text {
                objectName: "statusTitle"
                textFormat: Text.PlainText
                text: logic.isListening ? "Transcribing..." : SettingsStorage.coreJewelToggleListeningShortcut
                font.pixelSize: 16
                font.weight: Font.DemiBold
                color: root.kivo.textPrimary
            }
            Text {
                objectName: "statusHint"
                textFormat: Text.PlainText
                text: logic.isListening
                      ? (logic.isPushToTalk ? "Release to stop" : SettingsStorage.coreJewelCancelShortcut + " to cancel")
                      : SettingsStorage.coreJewelPushToTalkShortcut
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 11
                color: root.kivo.textSecondary
                opacity: 0.8
            }
        }

        Item { Layout.fillWidth: true }

        RowLayout {
            spacing: 16
            Layout.alignment: Qt.AlignVCenter

            Item {
                id: attach
                objectName: "attachButton"
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                property real iconOpacity: attachArea.containsMouse ? 0.5 : 0.25
                Behavior on iconOpacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
                SymbolIcon {
                    anchors.centerIn: parent; anchors.verticalCenterOffset: 1
                    name: "plus"; size: 20; color: Qt.rgba(0, 0, 0, 0.45)
                }
                SymbolIcon {
                    anchors.centerIn: parent; anchors.verticalCenterOffset: -1
                    name: "plus"; size: 20; color: Qt.rgba(1, 1, 1, 0.08)
                }
                SymbolIcon {
                    anchors.centerIn: parent
                    name: "plus"; size: 20; color: Qt.alpha(root.kivo.textSecondary, attach.iconOpacity)
                }
                MouseArea {
                    id: attachArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        picker.currentFolder = logic.pickerFolder
                        picker.open()
                    }
                }
                AttachmentDropArea { anchors.fill: parent; target: logic }
            }

            Item {
                id: fieldBox
                objectName: "inputField"
                Layout.fillWidth: true
                // 500 wide at least while the strip has room; a narrower window shrinks the input
                // rather than pushing the dials out of view.
                Layout.minimumWidth: 160
                Layout.maximumWidth: 700
                Layout.preferredWidth: 700
                Layout.preferredHeight: 48

                // A well sunk into the strip: dark glass in the dark appearance; in the light one a pale
                // well, so the input's dark text stays readable.
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: root.Appearance.isDark ? Qt.rgba(0, 0, 0, 0.7) : Qt.rgba(1, 1, 1, 0.7)
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    gradient: Gradient {
                        GradientStop { position: 0.0; color: Qt.rgba(0, 0, 0, root.Appearance.isDark ? 0.4 : 0.08) }
                        GradientStop { position: 0.5; color: Qt.rgba(0, 0, 0, 0) }
                    }
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 10
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.alpha(root.kivo.accent, field.activeFocus ? 0.6 : 0.25)
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: field.forceActiveFocus()
                }
                AttachmentDropArea { anchors.fill: parent; target: logic }
                Row {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 10
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        size: 11
                        color: Qt.alpha(root.kivo.accent, field.activeFocus ? 0.8 : 0.5)
                    }
                    TextField {
                        id: field
                        objectName: "input"
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 21
                        background: null
                        padding: 0
                        font.pixelSize: 14
                        color: root.kivo.textPrimary
                        placeholderText: "Universal input"
                        placeholderTextColor: Qt.alpha(root.kivo.textSecondary, 0.4)
                        text: logic.inputText
                        onTextEdited: logic.inputText = text
                        onActiveFocusChanged: logic.inputFocused = activeFocus
                        onAccepted: logic.submit()
                        Keys.forwardTo: root.keysPassTo ? [root.keysPassTo] : []
                        // A steady caret: the field keeps the focus after a send, and a blinking one
                        // would redraw the whole window twice a second for as long as the app sits idle.
                        cursorDelegate: Rectangle {
                            width: 1
                            color: root.kivo.textPrimary
                            visible: field.cursorVisible
                        }
                    }
                }
            }
        }

        Item { Layout.fillWidth: true }

        Row {
            spacing: 12
            Layout.alignment: Qt.AlignVCenter
            ConsoleDial {
                objectName: "movesDial"
                label: "MOVES"; value: String(logic.pendingMoves); isActive: logic.pendingMoves > 0
            }
            ConsoleDial {
                objectName: "agentsDial"
                label: "AGENTS"; value: String(logic.runningAgents); isActive: logic.runningAgents > 0
            }
            ConsoleDial {
                objectName: "actionsDial"
                label: "ACTIONS"; value: String(logic.activeActions); isActive: logic.activeActions !== 0
            }
        }
    }

    FileDialog {
        id: picker
        title: "Select files to attach"
        fileMode: FileDialog.OpenFiles
        onAccepted: logic.pickAttachments(selectedFiles)
    }
}
