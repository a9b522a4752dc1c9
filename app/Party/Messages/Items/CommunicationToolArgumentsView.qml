import QtQuick
import Kivo

// The arguments of the party's message-sharing tool: a one-line preview of the shared content that
// opens to the content as Markdown and its recipient. Arguments without a content are shown raw.
Column {
    id: view
    property string argumentsText
    property bool isExpanded: false
    // {content, recipient} as far as present, or null when the text is not a JSON object.
    readonly property var fields: CallItemText.argumentFields(argumentsText, ["content", "recipient"])
    readonly property bool hasContent: fields !== null && fields.content !== undefined
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth

    PartyPayloadBlock {
        visible: !view.hasContent
        height: visible ? implicitHeight : 0
        rawText: view.hasContent ? "" : view.argumentsText
    }
    Item {
        objectName: "previewRow"
        visible: view.hasContent
        width: view.width
        height: visible ? Math.max(preview.implicitHeight, toggle.implicitHeight) : 0
        Text {
            id: preview
            objectName: "preview"
            visible: !view.isExpanded
            width: Math.max(0, parent.width - toggle.implicitWidth - 8)
            elide: Text.ElideRight
            maximumLineCount: 1
            textFormat: Text.PlainText
            text: view.hasContent ? CallItemText.plainPreview(view.fields.content) : ""
            color: Qt.alpha(view.kivo.textSecondary, 0.65)
            font.pixelSize: 11
            font.weight: Font.DemiBold
        }
        Text {
            id: toggle
            objectName: "contentToggle"
            textFormat: Text.PlainText
            x: parent.width - implicitWidth
            text: view.isExpanded ? qsTr("Collapse") : qsTr("Expand")
            color: Qt.alpha(view.kivo.textSecondary, 0.8)
            font.family: "monospace"
            font.pixelSize: 10
            font.weight: Font.Medium
        }
        TapHandler { onTapped: view.isExpanded = !view.isExpanded }
    }
    Column {
        objectName: "sharedContent"
        visible: view.hasContent && view.isExpanded
        width: view.width
        topPadding: 8
        spacing: 8
        KivoMarkdownText {
            width: parent.width
            markdown: view.hasContent ? view.fields.content : ""
            font.pixelSize: 14
            color: view.kivo.textPrimary
        }
        Row {
            objectName: "recipientRow"
            visible: view.hasContent && view.fields.recipient !== undefined
            spacing: 8
            Text {
                text: qsTr("Recipient")
                color: view.kivo.textSecondary
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
            TextEdit {
                objectName: "recipient"
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                text: view.hasContent && view.fields.recipient !== undefined ? view.fields.recipient : ""
                color: view.kivo.textPrimary
                font.family: "monospace"
                font.pixelSize: 11
            }
        }
    }
}
