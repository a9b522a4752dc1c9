import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The prompt tab: the system prompt of the agent's active loadout. The controller saves half a
// second after the last key and saves a waiting edit when the section leaves the screen.
Column {
    id: section

    property var agent
    property var backend: null
    readonly property alias controller: prompt
    readonly property var kivo: Appearance.kivo

    spacing: 14

    PromptController {
        id: prompt
        agent: section.agent
        backend: section.backend
    }
    onVisibleChanged: if (!visible) prompt.flush()

    LoadoutSectionHeader {
        width: section.width
        title: "System Prompt"

        Item {
            width: parent.width
            height: Math.max(editor.implicitHeight, 140)

            SlotOutline {
                anchors.fill: parent
                chamfer: 6
                fillColor: Qt.rgba(section.kivo.surface.r, section.kivo.surface.g, section.kivo.surface.b, 0.3)
                strokeColor: Qt.rgba(section.kivo.borderSubtle.r, section.kivo.borderSubtle.g, section.kivo.borderSubtle.b, 0.6)
            }
            TextArea {
                id: editor
                objectName: "promptEditor"
                anchors.fill: parent
                padding: 10
                background: null
                wrapMode: TextEdit.Wrap
                font.pixelSize: 13
                color: section.kivo.textPrimary
                selectionColor: section.kivo.accent
                text: prompt.text
                onTextChanged: prompt.edit(text)
            }
        }
    }
}
