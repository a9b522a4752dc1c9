import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The Party tab's section: the seat's party prompt ("Moderator Prompt" for the moderator seat),
// loaded when shown and saved half a second after the user's last edit; loading saves nothing.
// `agent` and `participant` come from the detail view.
Column {
    id: section
    objectName: "partyPromptSection"

    property var agent
    property var participant
    readonly property alias editor: editor
    readonly property alias field: field
    readonly property var kivo: Appearance.kivo
    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    spacing: 14

    PartyPromptEditor {
        id: editor
        agent: section.agent
        participant: section.participant
    }

    LoadoutSectionHeader {
        width: parent.width
        title: editor.title
        Column {
            width: parent.width
            spacing: 8
            Item {
                width: parent.width
                height: Math.max(120, field.implicitHeight) + 20
                CockpitShape {
                    anchors.fill: parent
                    kind: CockpitShape.HUDPanel
                    chamfer: 6
                    insetAmount: 0
                    fillColor: section.faded(section.kivo.surface, 0.3)
                    strokeColor: section.faded(section.kivo.borderSubtle, 0.3)
                    strokeWidth: 1
                }
                TextArea {
                    id: field
                    objectName: "promptField"
                    x: 10; y: 10
                    width: parent.width - 20
                    height: parent.height - 20
                    padding: 0
                    background: null
                    wrapMode: TextEdit.Wrap
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 10
                    color: section.kivo.textPrimary
                    text: editor.text
                    // Only the user's typing is an edit; the loaded text is not.
                    onTextChanged: if (text !== editor.text) editor.edit(text)
                }
            }
            Text {
                text: "Placeholders: {{participants}}, {{agent_name}}"
                textFormat: Text.PlainText
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 8
                font.weight: Font.Medium
                color: section.faded(section.kivo.textSecondary, 0.6)
            }
        }
    }

    // Once the editor's own inputs have followed.
    Component.onCompleted: Qt.callLater(editor.load)
    onParticipantChanged: Qt.callLater(editor.load)
    onAgentChanged: Qt.callLater(editor.load)
}
