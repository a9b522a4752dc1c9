import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The overlay screen in which the user writes a new prompt: name, optional description and body.
// Save writes a new file into the prompts folder (never over one) and closes the screen; the
// prompts view learns of the file through its folder watch.
Rectangle {
    id: view

    // Given by the overlay layer.
    property var overlay: null
    property var content: ({})
    readonly property alias form: form

    LibraryLook { id: look }
    PromptCreateForm {
        id: form
        onDismissRequested: view.dismiss()
    }
    function dismiss() {
        if (view.overlay)
            view.overlay.dismiss()
    }

    implicitWidth: 560
    implicitHeight: header.height + fields.implicitHeight + footer.height
    color: look.kivo.backgroundDark
    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: look.tone(look.kivo.accent, 0.05) }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    component Band: Rectangle {
        readonly property LibraryLook look: LibraryLook {}
        width: parent.width
        height: 32 + 48
        color: look.tone(look.kivo.surface, 0.2)
    }
    component FieldPanel: CockpitShape {
        property bool missing: false
        readonly property LibraryLook look: LibraryLook {}
        kind: CockpitShape.HUDPanel
        chamfer: 8
        fillColor: look.tone(look.kivo.surface, 0.3)
        strokeColor: missing ? Qt.rgba(1, 0, 0, 0.3) : look.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }

    Column {
        anchors.fill: parent
        Band {
            id: header
            Text {
                anchors { left: parent.left; leftMargin: 24; verticalCenter: parent.verticalCenter }
                text: "New Prompt"
                font { family: look.face; pixelSize: 24; bold: true }
                color: look.kivo.textPrimary
            }
            Button {
                objectName: "closeButton"
                anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                width: 32
                height: 32
                padding: 0
                background: CockpitShape {
                    kind: CockpitShape.HUDPanel
                    chamfer: 6
                    fillColor: look.tone(look.kivo.surface, 0.5)
                    strokeColor: look.kivo.borderSubtle
                    strokeWidth: 1
                    strokeInside: true
                }
                contentItem: Item {
                    SymbolIcon { anchors.centerIn: parent; name: "xmark"; size: 12; color: look.kivo.textSecondary }
                }
                onClicked: view.dismiss()
            }
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 1
                color: look.tone(look.kivo.accent, 0.15)
            }
        }
        Column {
            id: fields
            x: 24
            width: parent.width - 48
            topPadding: 24
            bottomPadding: 24
            spacing: 24
            FormField {
                label: "Name"
                width: parent.width
                TextField {
                    objectName: "nameField"
                    width: parent.width
                    padding: 12
                    placeholderText: "Prompt name"
                    font { family: look.face; pixelSize: 14 }
                    color: look.kivo.textPrimary
                    background: FieldPanel { missing: form.nameMissing }
                    text: form.name
                    onTextEdited: form.name = text
                }
            }
            FormField {
                label: "Description"
                width: parent.width
                TextField {
                    objectName: "descriptionField"
                    width: parent.width
                    padding: 12
                    placeholderText: "Optional description"
                    font { family: look.face; pixelSize: 14 }
                    color: look.kivo.textPrimary
                    background: FieldPanel {}
                    text: form.description
                    onTextEdited: form.description = text
                }
            }
            FormField {
                label: "Prompt Body"
                width: parent.width
                Item {
                    width: parent.width
                    height: 300
                    FieldPanel { anchors.fill: parent; missing: form.bodyMissing }
                    ScrollView {
                        anchors { fill: parent; margins: 10 }
                        TextArea {
                            objectName: "bodyField"
                            background: Item {}
                            wrapMode: TextEdit.Wrap
                            font { family: look.face; pixelSize: 13 }
                            color: look.kivo.textPrimary
                            text: form.promptBody
                            onTextChanged: form.promptBody = text
                        }
                    }
                }
            }
        }
        Band {
            id: footer
            Rectangle { width: parent.width; height: 1; color: look.tone(look.kivo.accent, 0.15) }
            Text {
                objectName: "validationMessage"
                textFormat: Text.PlainText
                anchors { left: parent.left; leftMargin: 24; right: save.left; rightMargin: 12
                          verticalCenter: parent.verticalCenter }
                visible: text !== ""
                text: form.validationMessage
                elide: Text.ElideRight
                font { family: look.face; pixelSize: 11 }
                color: look.tone(look.kivo.textSecondary, 0.5)
            }
            Button {
                id: save
                objectName: "saveButton"
                anchors { right: parent.right; rightMargin: 24; verticalCenter: parent.verticalCenter }
                enabled: form.canSave && !form.isSaving
                leftPadding: 20
                rightPadding: 20
                topPadding: 12
                bottomPadding: 12
                background: CockpitShape {
                    kind: CockpitShape.HUDPanel
                    chamfer: 8
                    fillColor: form.canSave ? look.tone(look.kivo.accent, 0.3) : look.tone(look.kivo.surface, 0.3)
                    strokeColor: form.canSave ? look.kivo.accent : look.kivo.borderSubtle
                    strokeWidth: 1
                    strokeInside: true
                }
                contentItem: Row {
                    spacing: 8
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "checkmark.circle.fill"
                        size: 12
                        color: saveLabel.color
                    }
                    Text {
                        id: saveLabel
                        text: "Save"
                        font { family: look.face; pixelSize: 12; bold: true }
                        color: form.canSave ? look.kivo.textPrimary : look.tone(look.kivo.textSecondary, 0.5)
                    }
                }
                onClicked: form.save()
            }
        }
    }
}
