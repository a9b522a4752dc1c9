import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import Kivo

// The body of the agent screen: every control edits the shared draft directly; the form validates
// nothing that blocks and saves nothing. It only marks what is missing: red outlines on an empty
// name, model id and avatar, and the colour hint.
Item {
    id: form

    property var draft
    property color displayColor: "gray"
    // Name counts as empty after trimming spaces and tabs (the screen's rule).
    property bool nameMissing: true
    signal selectAvatarImage()
    // The backend chips, ordered when the form is shown; their dots read again when the window
    // becomes active.
    readonly property alias backends: choices
    readonly property alias colorDialog: colorDialog

    implicitWidth: column.implicitWidth + 48
    implicitHeight: column.implicitHeight + 48

    AgentCreateShared { id: look }
    AgentBackendChoices { id: choices }

    Component.onCompleted: choices.load()
    Connections {
        target: form.Window.window
        function onActiveChanged() { if (form.Window.window.active) choices.refreshDots() }
    }

    // Inline components do not see the form's ids: each brings its own look.
    component Input: TextField {
        id: input
        property bool missing: false
        readonly property AgentCreateShared look: AgentCreateShared {}
        padding: 12
        font.family: look.face
        font.pixelSize: 14
        color: look.kivo.textPrimary
        placeholderTextColor: look.tone(look.kivo.textSecondary, 0.5)
        background: CockpitShape {
            chamfer: 8
            fillColor: look.tone(look.kivo.surface, 0.3)
            strokeColor: input.missing ? look.tone(look.red, 0.3) : look.kivo.borderSubtle
            strokeWidth: 1
            strokeInside: true
        }
    }
    component StepButton: Button {
        id: step
        property string symbol
        readonly property AgentCreateShared look: AgentCreateShared {}
        width: 32
        height: 32
        padding: 0
        background: CockpitShape { chamfer: 6; fillColor: look.tone(look.kivo.surface, 0.3) }
        contentItem: Item {
            SymbolIcon { anchors.centerIn: parent; name: step.symbol; size: 12; color: look.kivo.textSecondary }
        }
    }

    Column {
        id: column
        anchors { fill: parent; margins: 24 }
        spacing: 24

        FormField {
            label: "Name"
            Input {
                objectName: "nameField"
                width: column.width
                placeholderText: "Agent name"
                missing: form.nameMissing
                text: form.draft.name
                onTextEdited: form.draft.name = text
            }
        }

        Row {
            spacing: 24
            FormField {
                label: "Avatar"
                anchors.verticalCenter: parent.verticalCenter
                Button {
                    objectName: "avatarButton"
                    width: 80
                    height: 80
                    padding: 0
                    background: null
                    contentItem: Item {
                        CockpitShape {
                            anchors.fill: parent
                            visible: !form.draft.hasAvatarImage
                            chamfer: 12
                            fillColor: look.tone(look.kivo.surface, 0.3)
                        }
                        Column {
                            visible: !form.draft.hasAvatarImage
                            anchors.centerIn: parent
                            spacing: 4
                            SymbolIcon {
                                anchors.horizontalCenter: parent.horizontalCenter
                                name: "photo.badge.plus"
                                size: 20
                                color: look.tone(look.kivo.textSecondary, 0.5)
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: "Upload"
                                font.family: look.face
                                font.pixelSize: 9
                                font.weight: Font.Medium
                                color: look.tone(look.kivo.textSecondary, 0.5)
                            }
                        }
                        DraftAvatarTile {
                            objectName: "avatarTile"
                            anchors.fill: parent
                            chamfer: 12
                            image: form.draft.avatarImage
                            tint: form.draft.accentColor
                            tinted: form.draft.avatarTintable && form.draft.hasSelectedColor
                        }
                        CockpitShape {
                            anchors.fill: parent
                            chamfer: 12
                            fillColor: "transparent"
                            strokeColor: form.draft.hasAvatarImage ? look.kivo.borderSubtle : look.tone(look.red, 0.3)
                            strokeWidth: 1
                            strokeInside: true
                        }
                    }
                    onClicked: form.selectAvatarImage()
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Row {
                    spacing: 8
                    Text { text: "Tinting"; font.family: look.face; font.pixelSize: 10; font.bold: true; color: look.kivo.textSecondary }
                    Text { text: "·"; font.family: look.face; font.pixelSize: 10; color: look.tone(look.kivo.textSecondary, 0.3) }
                    Text {
                        text: "for icons/symbols"
                        font.family: look.face
                        font.pixelSize: 10
                        color: look.tone(look.kivo.textSecondary, 0.4)
                    }
                }
                Switch {
                    id: tintSwitch
                    objectName: "tintSwitch"
                    text: "Apply accent color"
                    checked: form.draft.avatarTintable
                    onToggled: form.draft.avatarTintable = checked
                    font.family: look.face
                    font.pixelSize: 11
                    palette.dark: form.displayColor
                    palette.midlight: look.tone(look.kivo.textSecondary, 0.25)
                    palette.window: look.kivo.textPrimary
                    palette.light: look.kivo.textSecondary
                    palette.mid: look.kivo.borderSubtle
                    contentItem: Text {
                        textFormat: Text.PlainText
                        leftPadding: tintSwitch.indicator.width + tintSwitch.spacing
                        text: tintSwitch.text
                        font: tintSwitch.font
                        color: look.kivo.textSecondary
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }

        FormField {
            label: "Model ID"
            Input {
                objectName: "modelField"
                width: column.width
                placeholderText: "e.g. gemini-3.0-flash-preview, meta-llama/Llama-3.1-8B-Instruct, openai/gpt-oss-120b"
                missing: form.draft.modelId === ""
                text: form.draft.modelId
                onTextEdited: form.draft.modelId = text
            }
            // An id the provider's catalog does not know is kept as typed: the form says so.
            Text {
                objectName: "modelNote"
                // Read again with the chips: they change when the catalog has been read.
                readonly property string note: choices.chips.length > 0
                                               ? choices.modelNote(form.draft.selectedBackend, form.draft.modelId) : ""
                visible: note !== ""
                width: column.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: note
                font.family: look.face
                font.pixelSize: 10
                color: look.tone(look.kivo.textSecondary, 0.8)
            }
        }

        FormField {
            label: "Backend"
            Flickable {
                objectName: "backendStrip"
                width: column.width
                height: chips.height
                contentWidth: chips.width + 8
                flickableDirection: Flickable.HorizontalFlick
                clip: true
                Row {
                    id: chips
                    x: 4
                    spacing: 8
                    Repeater {
                        model: choices.chips
                        Button {
                            id: chip
                            required property var modelData
                            readonly property bool selected: modelData.id === form.draft.selectedBackend
                            objectName: "chip_" + modelData.id
                            leftPadding: 12
                            rightPadding: 12
                            topPadding: 8
                            bottomPadding: 8
                            background: CockpitShape {
                                chamfer: 6
                                fillColor: chip.selected ? look.tone(form.displayColor, 0.2) : look.tone(look.kivo.surface, 0.3)
                                strokeColor: chip.selected ? form.displayColor : look.kivo.borderSubtle
                                strokeWidth: 1
                                strokeInside: true
                            }
                            contentItem: Row {
                                spacing: 6
                                Rectangle {
                                    visible: chip.modelData.hasDot
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 6
                                    height: 6
                                    radius: 3
                                    color: chip.modelData.configured ? look.green : look.tone(look.kivo.textSecondary, 0.3)
                                }
                                Text {
                                    textFormat: Text.PlainText
                                    text: chip.modelData.name
                                    font.family: look.face
                                    font.pixelSize: 11
                                    font.bold: true
                                    color: chip.selected ? look.kivo.textPrimary : look.kivo.textSecondary
                                }
                            }
                            onClicked: form.draft.selectBackend(modelData.id)
                        }
                    }
                }
            }
        }

        Row {
            spacing: 20
            FormField {
                label: "Level"
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    spacing: 8
                    StepButton {
                        objectName: "levelDown"
                        symbol: "minus"
                        onClicked: if (form.draft.level >= 2) form.draft.level = form.draft.level - 1
                    }
                    Text {
                        objectName: "levelText"
                        textFormat: Text.PlainText
                        width: 40
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignHCenter
                        text: form.draft.level
                        font.family: look.face
                        font.pixelSize: 18
                        font.bold: true
                        color: look.kivo.textPrimary
                    }
                    StepButton {
                        objectName: "levelUp"
                        symbol: "plus"
                        onClicked: if (form.draft.level <= 98) form.draft.level = form.draft.level + 1
                    }
                }
            }
            FormField {
                label: "XP (0-100%)"
                anchors.verticalCenter: parent.verticalCenter
                Row {
                    spacing: 12
                    Slider {
                        id: xpSlider
                        objectName: "xpSlider"
                        width: 200
                        from: 0
                        to: 1
                        value: form.draft.xp
                        onMoved: form.draft.xp = value
                        palette.dark: form.displayColor
                        palette.midlight: look.tone(look.kivo.textSecondary, 0.25)
                        palette.window: look.kivo.textPrimary
                        palette.light: look.kivo.textSecondary
                        palette.mid: look.kivo.borderSubtle
                    }
                    Text {
                        objectName: "xpText"
                        textFormat: Text.PlainText
                        width: 40
                        anchors.verticalCenter: parent.verticalCenter
                        text: Math.trunc(form.draft.xp * 100) + "%"
                        font.family: look.face
                        font.pixelSize: 12
                        font.bold: true
                        color: look.kivo.textSecondary
                    }
                }
            }
        }

        FormField {
            label: "Accent Color"
            Row {
                spacing: 16
                Button {
                    objectName: "colorWell"
                    width: 44
                    height: 44
                    padding: 0
                    background: CockpitShape {
                        chamfer: 6
                        fillColor: form.draft.accentColor
                        strokeColor: look.kivo.borderSubtle
                        strokeWidth: 1
                        strokeInside: true
                    }
                    onClicked: {
                        colorDialog.selectedColor = form.draft.accentColor
                        colorDialog.open()
                    }
                }
                Text {
                    objectName: "colorHint"
                    visible: !form.draft.hasSelectedColor
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Choose a color"
                    font.family: look.face
                    font.pixelSize: 11
                    color: look.tone(look.red, 0.6)
                }
            }
        }
    }

    ColorDialog {
        id: colorDialog
        title: "Accent Color"
        onAccepted: form.draft.chooseAccentColor(selectedColor)
    }
}
