import QtQuick
import Kivo

// The output under a call: a hairline, then a row that opens and closes the output (its status dot
// when the output tells one, "Output" in red for an error else in `labelColor`, "Expand" or
// "Collapse"), the sign-in the call waits for if any, then, while open, the output at most 220 tall.
Column {
    id: section
    property string outputText
    property bool isError: false
    property color labelColor
    property bool expanded: false
    signal toggled()
    readonly property string status: PartyCallHelpers.resolveStatus(outputText, isError)
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth

    Item {
        width: section.width
        height: 13
        Rectangle {
            x: 20
            y: 6
            width: Math.max(0, parent.width - 40)
            height: 1
            color: Qt.alpha(section.kivo.borderSubtle, 0.35)
        }
    }
    Item {
        objectName: "outputRow"
        width: section.width
        height: label.implicitHeight + 24
        Row {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Rectangle {
                objectName: "statusDot"
                visible: section.status !== ""
                anchors.verticalCenter: parent.verticalCenter
                width: 7
                height: 7
                radius: 3.5
                color: PartyCallHelpers.statusColor(section.status)
            }
            Text {
                id: label
                objectName: "outputLabel"
                text: qsTr("Output")
                color: section.isError ? Qt.alpha(SystemColors.red, 0.78) : section.labelColor
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
        Text {
            objectName: "outputToggle"
            textFormat: Text.PlainText
            x: parent.width - 16 - implicitWidth
            anchors.verticalCenter: parent.verticalCenter
            text: section.expanded ? qsTr("Collapse") : qsTr("Expand")
            color: Qt.alpha(section.kivo.textSecondary, 0.8)
            font.family: "monospace"
            font.pixelSize: 10
            font.weight: Font.Medium
        }
        TapHandler { onTapped: section.toggled() }
    }
    // A sign-in this call was refused for, while it waits: shown open or closed.
    SignInWaitRow { outputText: section.outputText }
    Item {
        objectName: "outputBody"
        visible: section.expanded
        width: section.width
        height: visible ? block.height + 12 : 0
        PartyPayloadBlock {
            id: block
            x: 16
            width: parent.width - 32
            rawText: section.expanded ? section.outputText : ""
            maxHeight: 220
        }
    }
}
