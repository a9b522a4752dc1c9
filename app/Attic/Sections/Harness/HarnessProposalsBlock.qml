import QtQuick
import Kivo

// The registry's pending changes to the selected harness, where it is set up: a card with one row
// per change (its title, the live value, " -> ", the offered value; a token masked) with Accept and
// Dismiss for the row, and Dismiss All / Accept All for the whole proposal. Hidden while there is
// nothing to review. `applied` follows an accepted change.
Item {
    id: block
    objectName: "harnessProposals"

    property string harnessId
    // The section's harness definitions: read again (after a registry sync, say), so are the
    // proposals.
    property var definitions
    onDefinitionsChanged: if (block.proposals.refresh) block.proposals.refresh()
    // A HarnessProposalsState (tests give their own).
    property var proposals: ownState
    signal applied()

    readonly property var kivo: Appearance.kivo
    readonly property bool hasChanges: block.proposals.changes.length > 0

    visible: hasChanges
    implicitHeight: hasChanges ? card.implicitHeight + 16 : 0
    width: parent ? parent.width : implicitWidth

    HarnessProposalsState { id: ownState; harnessId: block.harnessId }
    Connections {
        target: block.proposals
        function onApplied() { block.applied() }
    }

    Rectangle {
        id: frame
        x: 16
        y: 8
        width: block.width - 32
        height: card.implicitHeight
        radius: 10
        color: Qt.rgba(block.kivo.surface.r, block.kivo.surface.g, block.kivo.surface.b, 0.16)
        border.width: 1
        border.color: Qt.rgba(block.kivo.accent.r, block.kivo.accent.g, block.kivo.accent.b, 0.35)

        Column {
            id: card
            width: parent.width
            padding: 16
            spacing: 12

            Item {
                width: card.width - 32
                height: Math.max(heading.implicitHeight, actions.implicitHeight)
                Column {
                    id: heading
                    width: parent.width - actions.width - 12
                    spacing: 2
                    Text {
                        text: "Pending Registry Update"
                        textFormat: Text.PlainText
                        font.pixelSize: 12
                        font.weight: Font.Bold
                        font.family: "monospace"
                        color: block.kivo.accent
                    }
                    Text {
                        width: parent.width
                        text: "Review incoming changes before applying them to this harness."
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        font.family: "monospace"
                        color: Qt.rgba(block.kivo.textSecondary.r, block.kivo.textSecondary.g, block.kivo.textSecondary.b, 0.75)
                    }
                }
                Row {
                    id: actions
                    anchors.right: parent.right
                    spacing: 8
                    HarnessButton {
                        objectName: "dismissAllProposals"
                        text: "Dismiss All"
                        enabled: !block.proposals.busy
                        onClicked: block.proposals.dismissAll()
                    }
                    HarnessButton {
                        objectName: "acceptAllProposals"
                        text: "Accept All"
                        icon: "checkmark.circle"
                        busy: block.proposals.busy
                        enabled: !block.proposals.busy
                        onClicked: block.proposals.acceptAll()
                    }
                }
            }

            Repeater {
                model: block.proposals.changes
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    objectName: "proposalRow_" + modelData.field
                    width: card.width - 32
                    height: rowContent.implicitHeight + 16
                    radius: 8
                    color: Qt.rgba(block.kivo.surface.r, block.kivo.surface.g, block.kivo.surface.b, 0.22)
                    border.width: 1
                    border.color: Qt.rgba(block.kivo.borderSubtle.r, block.kivo.borderSubtle.g, block.kivo.borderSubtle.b, 0.4)
                    Column {
                        id: rowContent
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - rowActions.width - 30
                        spacing: 3
                        Text {
                            text: row.modelData.title
                            textFormat: Text.PlainText
                            font.pixelSize: 10
                            font.weight: Font.Bold
                            font.family: "monospace"
                            color: block.kivo.textSecondary
                        }
                        Text {
                            objectName: "proposalValues"
                            width: parent.width
                            text: row.modelData.oldValue + " -> " + row.modelData.newValue
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            font.pixelSize: 10
                            font.weight: Font.Medium
                            font.family: "monospace"
                            color: block.kivo.textPrimary
                        }
                    }
                    Row {
                        id: rowActions
                        anchors.right: parent.right
                        anchors.rightMargin: 10
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 6
                        HarnessButton {
                            objectName: "dismissProposal_" + row.modelData.field
                            text: "Dismiss"
                            enabled: !block.proposals.busy
                            onClicked: block.proposals.dismiss(row.modelData.field)
                        }
                        HarnessButton {
                            objectName: "acceptProposal_" + row.modelData.field
                            text: "Accept"
                            enabled: !block.proposals.busy
                            onClicked: block.proposals.accept(row.modelData.field)
                        }
                    }
                }
            }

            Text {
                objectName: "proposalError"
                visible: text !== ""
                width: card.width - 32
                text: block.proposals.errorMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 10
                font.weight: Font.Medium
                font.family: "monospace"
                color: Qt.rgba(block.kivo.error.r, block.kivo.error.g, block.kivo.error.b, 0.85)
            }
        }
    }
}
