import QtQuick
import Kivo

// An MCP approval item: its content as Markdown under the title, in the tint. It offers no action.
PartyItemCard {
    id: view
    property partyMessage message
    property string timestampString
    property string title
    property color tint

    background: Qt.alpha(kivo.surface, 0.2)
    accent: Qt.alpha(tint, tint.a * 0.6)

    PartyItemHeader {
        title: view.title
        tint: view.tint
        timestampString: view.timestampString
    }
    Item {
        width: view.width
        height: content.implicitHeight + 12
        KivoMarkdownText {
            id: content
            objectName: "approvalText"
            x: 16
            width: parent.width - 32
            markdown: view.message.itemDetailText
            font.pixelSize: 13
            color: view.kivo.textPrimary
        }
    }
}
