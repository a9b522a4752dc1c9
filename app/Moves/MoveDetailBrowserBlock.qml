import QtQuick
import Kivo

// One row of the move browser's detail panel (an entry of MoveBrowserModel's `blockRows`): a
// recorded answer as read-only text, a section's label (its children are the rows after it), or
// any other block through the block renderer.
Item {
    id: root

    property var entry: ({})
    readonly property string display: entry.display || ""

    width: parent ? parent.width : 0
    implicitHeight: display === "response" ? response.implicitHeight
                  : display === "section" ? section.implicitHeight
                  : display === "block" ? renderer.implicitHeight : 0

    // The answer: the prompt above the recorded text on a light card.
    Column {
        id: response
        visible: root.display === "response"
        width: parent.width
        spacing: 12
        Text {
            objectName: "prompt"
            width: parent.width
            text: response.visible ? root.entry.prompt : ""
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
                text: response.visible ? root.entry.response : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                lineHeightMode: Text.FixedHeight
                lineHeight: font.pixelSize + 5
                font.pixelSize: 13
                color: root.entry.missing ? Appearance.kivo.textSecondary : Appearance.kivo.textPrimary
            }
        }
    }

    Text {
        id: section
        objectName: "sectionLabel"
        visible: root.display === "section"
        width: parent.width
        text: visible ? root.entry.label : ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Appearance.kivo.textSecondary
    }

    MoveBlockRenderer {
        id: renderer
        visible: root.display === "block"
        width: parent.width
        block: visible ? root.entry.block : ({})
    }
}
