import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The roster's skills section: the skill folders of the data root as searchable cards, a row of
// known coding-agent folders with new skills, and the status line of deletes and imports.
LibraryView {
    id: view
    noun: "skills"
    placeholder: "Search skills"
    deleteTooltip: "Delete skill"
    deleteMessage: "This removes the skill from your Kivo skills directory."
    library: SkillLibrary {}

    LibraryLook { id: look }

    ListView {
        objectName: "importRow"
        visible: count > 0
        width: parent.width
        height: 64 + 4
        orientation: ListView.Horizontal
        spacing: 12
        leftMargin: 16
        rightMargin: 16
        model: view.library.importSources
        delegate: ImportActionCard {
            required property var modelData
            y: 2
            title: modelData.name + " · " + modelData.count + (modelData.count === 1 ? " skill" : " skills")
            onClicked: view.library.importSource(modelData.path, modelData.name)
        }
    }
    Text {
        objectName: "statusLine"
        textFormat: Text.PlainText
        visible: view.library.statusMessage !== ""
        topPadding: 4
        text: view.library.statusMessage
        font { family: look.face; pixelSize: 11; weight: Font.Medium }
        color: look.tone(look.kivo.textSecondary, 0.85)
    }
}
