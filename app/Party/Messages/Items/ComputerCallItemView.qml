import QtQuick
import Kivo

// A computer call: who called it, its arguments as they came, and, once the stream has paired it
// with its output, the output row (closed at first). The output's arrival keeps this view and its
// open state.
Column {
    id: view
    property partyMessage message
    // The paired computer-call output, or undefined.
    property var outputMessage
    property string agentName
    property color accentColor
    property string timestampString
    property bool isOutputExpanded: false
    readonly property bool hasOutput: outputMessage !== undefined && outputMessage !== null
    readonly property var output: hasOutput ? CallItemText.output(outputMessage, "computer_call_output") : ({ text: "", isError: false })

    width: Math.min(600, parent ? parent.width : 600)
    spacing: 0

    CallHeaderRow {
        agentName: view.agentName
        accentColor: view.accentColor
        toolName: view.message.itemNameText
        timestampString: view.timestampString
    }
    Item {
        width: view.width
        height: argumentsBlock.height + 12
        PartyPayloadBlock {
            id: argumentsBlock
            x: 16
            width: parent.width - 32
            rawText: view.message.payload.arguments
        }
    }
    CallOutputSection {
        visible: view.hasOutput
        outputText: view.output.text
        isError: view.output.isError
        labelColor: Qt.alpha(SystemColors.blue, 0.58)
        expanded: view.isOutputExpanded
        onToggled: view.isOutputExpanded = !view.isOutputExpanded
    }
}
