import QtQuick
import Kivo

// A computer-call output that stands alone in the stream (its call is not right before it).
PartyItemCard {
    id: view
    property partyMessage message
    property string timestampString
    readonly property var output: CallItemText.output(message, "computer_call_output")
    readonly property color tint: output.isError ? Qt.alpha(SystemColors.red, 0.78) : Qt.alpha(SystemColors.blue, 0.7)

    background: Qt.alpha(kivo.surface, 0.18)
    accent: Qt.alpha(tint, tint.a * 0.45)

    PartyItemHeader {
        title: "Computer Output"
        tint: view.tint
        timestampString: view.timestampString
    }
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
}
