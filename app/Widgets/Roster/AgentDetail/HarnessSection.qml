import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The agent detail view's Harness tab: the settings of the agent's harness program in groups, each
// row a menu, a switch, a text field or a list by its type. Rows the application does not let the
// form write are shown disabled. Edits go to `form`, which writes them into the program's file.
Flickable {
    id: section
    objectName: "harnessSettings"

    property var agent: null
    // groups, isEmpty, chooseOption, setSwitch, editText, addItem, removeItem, flush (tests give their own).
    property var form: ownForm
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : 400
    height: parent ? parent.height : 300
    contentHeight: content.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    HarnessSettingsForm {
        id: ownForm
        harnessId: section.agent && section.agent.harnessId ? section.agent.harnessId : ""
    }
    Component.onDestruction: form.flush()

    Column {
        id: content
        width: section.width
        spacing: 16

        // What beats the settings below (ZeroClaw's environment overrides), where they are edited.
        Text {
            objectName: "formNotes"
            visible: !!section.form.notes
            width: content.width
            text: section.form.notes || ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: section.kivo.textSecondary
        }
        EmptySlotMessageCompact {
            objectName: "emptyForm"
            visible: section.form.isEmpty
            message: "No configurable settings"
        }
        Repeater {
            model: section.form.groups
            delegate: Column {
                required property var modelData
                width: content.width
                spacing: 12
                Text {
                    text: modelData.name.toUpperCase()
                    textFormat: Text.PlainText
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 10
                    font.bold: true
                    color: section.kivo.textSecondary
                }
                Repeater {
                    model: modelData.rows
                    delegate: HarnessSettingRow {
                        required property var modelData
                        width: content.width
                        row: modelData
                        form: section.form
                    }
                }
            }
        }
    }
}
