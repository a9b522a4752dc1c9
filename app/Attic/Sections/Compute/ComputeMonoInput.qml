import QtQuick
import Kivo

// A single-line monospaced input of the Compute section, 400 wide: shows `placeholder` when empty
// and reports every keystroke through `edited`.
Rectangle {
    id: field

    property alias text: input.text
    property string placeholder
    property alias echoMode: input.echoMode
    property bool editable: true
    signal edited(string text)
    readonly property var kivo: Appearance.kivo
    readonly property alias input: input

    implicitWidth: 400
    implicitHeight: input.implicitHeight + 16
    radius: 6
    clip: true
    color: Qt.rgba(kivo.backgroundDark.r, kivo.backgroundDark.g, kivo.backgroundDark.b, 0.85)

    TextInput {
        id: input
        anchors.fill: parent
        anchors.margins: 8
        verticalAlignment: TextInput.AlignVCenter
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 13
        color: field.kivo.textPrimary
        selectByMouse: true
        readOnly: !field.editable
        // A bare TextInput stays out of the Tab chain unless asked: the section's forms need it.
        activeFocusOnTab: field.editable
        clip: true
        onTextEdited: field.edited(text)
        // Return does nothing here: edits take effect when the engine is next connected.
        Keys.onReturnPressed: function(event) { event.accepted = true }
    }
    Text {
        anchors.fill: input
        verticalAlignment: Text.AlignVCenter
        visible: input.text === ""
        text: field.placeholder
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: input.font
        color: Qt.rgba(field.kivo.textSecondary.r, field.kivo.textSecondary.g, field.kivo.textSecondary.b, 0.6)
    }
}
