import QtQuick
import QtQuick.Controls
import Kivo

// The install form of a registry entry: the command it runs (or the address it calls), one field
// per input (masked for a secret, a choice for an input with choices), the remotes passed over and
// why, and Install and Cancel. Fixed values of the entry are not shown: they are not the user's to set.
Column {
    id: form

    required property QtObject cardState
    readonly property var kivo: Appearance.kivo

    spacing: 8

    Text {
        objectName: "installCommand"
        visible: form.cardState.formCommand !== ""
        width: form.width
        text: form.cardState.formCommand
        textFormat: Text.PlainText
        wrapMode: Text.WrapAnywhere
        font.family: "monospace"
        font.pixelSize: 11
        color: form.kivo.textPrimary
    }
    Repeater {
        model: form.cardState.formSkipped
        delegate: Text {
            required property string modelData
            width: form.width
            text: modelData
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: form.kivo.textSecondary
        }
    }
    Repeater {
        model: form.cardState.formInputs
        delegate: Column {
            id: field
            required property var modelData
            width: form.width
            spacing: 4
            Text {
                width: parent.width
                text: field.modelData.name + (field.modelData.isRequired ? " (required)" : "") + (field.modelData.isSecret ? " · secret" : "")
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: form.kivo.textPrimary
            }
            Text {
                visible: field.modelData.description !== ""
                width: parent.width
                text: field.modelData.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 10
                color: form.kivo.textSecondary
            }
            ComboBox {
                objectName: "choiceInput"
                visible: field.modelData.choices.length > 0
                width: parent.width
                model: field.modelData.choices
                currentIndex: Math.max(0, field.modelData.choices.indexOf(form.cardState.formValue(field.modelData.key)))
                onActivated: function(index) { form.cardState.setFormValue(field.modelData.key, field.modelData.choices[index]) }
            }
            TextField {
                objectName: "textInput"
                visible: field.modelData.choices.length === 0
                width: parent.width
                echoMode: field.modelData.isSecret ? TextInput.Password : TextInput.Normal
                placeholderText: field.modelData.placeholder !== "" ? field.modelData.placeholder : field.modelData.name
                text: form.cardState.formValue(field.modelData.key)
                font.family: "monospace"
                font.pixelSize: 12
                onTextEdited: form.cardState.setFormValue(field.modelData.key, text)
            }
        }
    }
    Row {
        spacing: 8
        Button {
            objectName: "submitInstallForm"
            text: "Install"
            enabled: form.cardState.canSubmitForm
            onClicked: form.cardState.submitForm()
        }
        Button {
            objectName: "cancelInstallForm"
            text: "Cancel"
            enabled: !form.cardState.isInstalling
            onClicked: form.cardState.cancelForm()
        }
    }
}
