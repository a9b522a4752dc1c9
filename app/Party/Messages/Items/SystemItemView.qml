import QtQuick
import Kivo

// A system item: a quiet card with a "System" header and the text verbatim. A seat's answer
// kept in its private thread, an answer that stopped early and one that broke off are such lines;
// where words were kept, a link opens the thread that keeps them at the item that holds them, and
// where the seat's drafted post went to the party without its revision, a link shows the post.
Item {
    id: view

    property var message
    property string timestampString
    property bool isHovered: false

    signal openPrivateReply(string participantId, string role, string itemId)
    signal showPost(string itemId)

    // {participant_id, role, item_id} of the seat whose private thread keeps what the line stands
    // for: an answer kept there ("private_reply"), or the words of an answer that stopped early
    // ("stopped_reply") or broke off ("failed_reply"). A line whose turn kept no words has none.
    readonly property var privateReply: {
        if (!message || typeof message.metadata !== "string") return null
        try {
            const meta = JSON.parse(message.metadata)
            const reply = meta ? (meta.private_reply || meta.stopped_reply || meta.failed_reply) : null
            return reply && reply.participant_id && reply.item_id ? reply : null
        } catch (e) {
            return null
        }
    }

    // The party post of the seat's draft, sent as it stood when its revision did not land
    // ("post_id" of the line's "stopped_reply" or "failed_reply"); "" when there is none.
    readonly property string draftPost: {
        if (!message || typeof message.metadata !== "string") return ""
        try {
            const meta = JSON.parse(message.metadata)
            const line = meta ? (meta.stopped_reply || meta.failed_reply) : null
            return line && typeof line.post_id === "string" ? line.post_id : ""
        } catch (e) {
            return ""
        }
    }

    readonly property string systemText: !message ? ""
        : message.payload.kind === "system" ? message.payload.content : message.itemDetailText
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitHeight: card.implicitHeight + 4

    PartyItemCard {
        id: card
        y: 2
        width: view.width
        isHovered: view.isHovered
        background: Qt.rgba(view.kivo.surface.r, view.kivo.surface.g, view.kivo.surface.b, 0.1)

        PartyItemHeader {
            title: qsTr("System")
            tint: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.6)
            timestampString: view.timestampString
        }
        Text {
            objectName: "systemText"
            x: 16
            width: card.width - 32
            bottomPadding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: view.systemText
            color: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.8)
            font.pixelSize: 11
            font.weight: Font.Medium
        }
        Text {
            objectName: "openPrivateReply"
            visible: view.privateReply !== null
            x: 16
            bottomPadding: 12
            textFormat: Text.PlainText
            text: qsTr("Open the private reply")
            color: view.kivo.accent
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.underline: openHover.hovered
            HoverHandler {
                id: openHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: view.openPrivateReply(view.privateReply.participant_id, view.privateReply.role || "participant",
                                                view.privateReply.item_id)
            }
        }
        Text {
            objectName: "showDraftPost"
            visible: view.draftPost !== ""
            x: 16
            bottomPadding: 12
            textFormat: Text.PlainText
            text: qsTr("Show the post it drafted")
            color: view.kivo.accent
            font.pixelSize: 11
            font.weight: Font.DemiBold
            font.underline: postHover.hovered
            HoverHandler {
                id: postHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: view.showPost(view.draftPost)
            }
        }
    }
}
