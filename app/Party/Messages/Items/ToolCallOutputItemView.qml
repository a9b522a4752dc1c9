import QtQuick
import Kivo

// A tool output that stands alone in the stream, in a card that starts open.
CollapsibleCard {
    id: view
    property partyMessage message
    readonly property var output: CallItemText.output(message, "tool_call_output")

    title: "Tool Output"
    tint: output.isError ? Qt.alpha(SystemColors.red, 0.78) : kivo.textSecondary
    background: Qt.alpha(kivo.surface, 0.18)
    accent: Qt.alpha(tint, tint.a * 0.45)
    isCollapsedByDefault: false

    Item {
        width: view.width
        height: block.height + 12
        PartyPayloadBlock {
            id: block
            x: 16
            width: parent.width - 32
            rawText: view.output.text
            maxHeight: 220
        }
    }
    SignInWaitRow {
        width: view.width
        outputText: view.output.text
    }
}
