import QtQuick
import Kivo

// A tool call: who called which tool, its arguments (a shared message, a reaction, or the generic
// payload block, by the tool's category), and, once paired, the output row (closed at first). The
// output's arrival keeps this view and its open state.
Column {
    id: view
    property partyMessage message
    // The paired tool-call output, or undefined.
    property var outputMessage
    property string agentName
    property color accentColor
    property string timestampString
    property bool isOutputExpanded: false
    readonly property bool hasOutput: outputMessage !== undefined && outputMessage !== null
    readonly property var output: hasOutput ? CallItemText.output(outputMessage, "tool_call_output") : ({ text: "", isError: false })
    readonly property string category: PartyCallHelpers.category(message.itemNameText)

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
        height: body.height + 12
        Loader {
            id: body
            objectName: "argumentsBody"
            x: 16
            width: parent.width - 32
            sourceComponent: view.category === "communication" ? communication
                           : view.category === "reaction" ? reaction : generic
        }
    }
    CallOutputSection {
        visible: view.hasOutput
        outputText: view.output.text
        isError: view.output.isError
        labelColor: Qt.alpha(Appearance.kivo.textSecondary, 0.65)
        expanded: view.isOutputExpanded
        onToggled: view.isOutputExpanded = !view.isOutputExpanded
    }

    Component {
        id: communication
        CommunicationToolArgumentsView { argumentsText: view.message.payload.arguments }
    }
    Component {
        id: reaction
        ReactionToolArgumentsView { argumentsText: view.message.payload.arguments }
    }
    Component {
        id: generic
        PartyPayloadBlock { rawText: view.message.payload.arguments }
    }
}
