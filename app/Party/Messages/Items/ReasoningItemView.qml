import QtQuick
import Kivo

// An agent's reasoning: a card that starts collapsed; expanded, the text as Markdown in italics.
// An item of another payload kind shows its detail text.
CollapsibleCard {
    id: view

    property var message

    readonly property string reasoningText: !message ? ""
        : message.payload.kind === "reasoning" ? message.payload.content : message.itemDetailText

    title: qsTr("Reasoning")
    tint: kivo.textSecondary
    background: Qt.rgba(kivo.surface.r, kivo.surface.g, kivo.surface.b, 0.14)
    accent: Qt.rgba(kivo.textSecondary.r, kivo.textSecondary.g, kivo.textSecondary.b, 0.4)
    isCollapsedByDefault: true

    Item {
        width: view.width
        implicitHeight: text.implicitHeight + 12
        KivoMarkdownText {
            id: text
            objectName: "reasoningText"
            x: 16
            width: parent.width - 32
            markdown: view.reasoningText
            preset: KivoMarkdownText.MoveBlock
            lineSpacing: 0
            font.pixelSize: 13
            font.italic: true
            color: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.85)
        }
    }
}
