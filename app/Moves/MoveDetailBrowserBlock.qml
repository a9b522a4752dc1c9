import QtQuick
import Kivo

// One block of the move browser's detail panel (an item of MoveBrowserModel's `blocks`): a recorded
// answer as read-only text, a section (its label above its children, always open), or any other
// block through the block renderer.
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

    Column {
        id: section
        visible: root.display === "section"
        width: parent.width
        spacing: 12
        Text {
            objectName: "sectionLabel"
            width: parent.width
            text: section.visible ? root.entry.label : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: Appearance.kivo.textSecondary
        }
        Column {
            width: parent.width
            spacing: 16
            Repeater {
                model: section.visible ? root.entry.children : []
                // A file cannot hold itself; a loader can.
                Loader {
                    required property var modelData
                    width: parent.width
                    source: "MoveDetailBrowserBlock.qml"
                    onLoaded: item.entry = modelData
                }
            }
        }
    }

    MoveBlockRenderer {
        id: renderer
        visible: root.display === "block"
        width: parent.width
        block: visible ? root.entry.block : ({})
    }
}
