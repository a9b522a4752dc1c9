import QtQuick
import Kivo

// One row of the move browser's detail panel (an entry of MoveBrowserModel's `blockRows`): a
// recorded answer as read-only text, a section's label (its children are the rows after it), or
// any other block through the block renderer. Only the row's own kind of view is built: a row
// made all three and hid two, and the rows are built anew for every move shown.
Loader {
    id: root

    property var entry: ({})
    readonly property string display: entry.display || ""

    width: parent ? parent.width : 0
    sourceComponent: display === "response" ? responseView
                   : display === "section" ? sectionView
                   : display === "block" ? blockView : null

    // The answer: the prompt above the recorded text on a light card.
    Component {
        id: responseView
        Column {
            width: root.width
            spacing: 12
            Text {
                objectName: "prompt"
                width: parent.width
                text: root.entry.prompt
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 14
                font.weight: Font.Medium
                color: Appearance.kivo.textPrimary
            }
            BlockCard {
                Text {
                    objectName: "response"
                    width: parent.width
                    text: root.entry.response
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.FixedHeight
                    lineHeight: font.pixelSize + 5
                    font.pixelSize: 13
                    color: root.entry.missing ? Appearance.kivo.textSecondary : Appearance.kivo.textPrimary
                }
            }
        }
    }

    Component {
        id: sectionView
        Text {
            objectName: "sectionLabel"
            width: root.width
            text: root.entry.label
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Appearance.kivo.textSecondary
        }
    }

    Component {
        id: blockView
        MoveBlockRenderer {
            width: root.width
            block: root.entry.block
        }
    }
}
