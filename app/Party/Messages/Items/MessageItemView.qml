import QtQuick
import Kivo

// A chat message: the author and time, the text as Markdown, the message's images and its
// reactions. A user's message has the stronger fill and no accent bar; an agent's the weaker
// fill, the accent bar and its name in its colour; other roles the weaker fill, no bar. An answer
// that stopped early says under its words that they were cut, and why; one the model declined
// says that it declined. A seat's post sent as drafted, because its revision did not land, says so
// and why.
// The image section and the reaction gutter are loaded by name (PartyMessageParts), so the view
// draws without them where they are not part of the build.
Item {
    id: view

    property var message
    property string senderName
    property color accentColor: kivo.accent
    property string timestampString
    property var conversationId: undefined
    property bool isHovered: false
    // A post sent while the answers to an earlier one run: it goes to the agents when they end.
    property bool waiting: false
    signal toggleReaction(var message, string emoji)

    readonly property string role: message ? message.role : ""
    readonly property bool isUser: role === "user"
    readonly property string messageText: !message ? ""
        : message.payload.kind === "message" ? message.payload.content : message.itemDetailText
    // Why the words stop where they do, for an answer that stopped early kept in the seat's thread.
    readonly property var stoppedEarly: {
        if (!message || typeof message.metadata !== "string") return null
        try {
            const meta = JSON.parse(message.metadata)
            return meta && meta.stopped_early ? meta.stopped_early : null
        } catch (e) {
            return null
        }
    }
    readonly property string cutNotice: stoppedEarly ? (stoppedEarly.notice || qsTr("The answer ended early")) : ""
    // Why a seat's drafted post went out without its revision.
    readonly property string notRevised: {
        if (!message || typeof message.metadata !== "string") return ""
        try {
            const meta = JSON.parse(message.metadata)
            return meta && meta.not_revised ? (meta.not_revised.notice || qsTr("its revision did not come")) : ""
        } catch (e) {
            return ""
        }
    }
    readonly property bool declined: stoppedEarly !== null && stoppedEarly.reason === "refusal"
    readonly property bool hasImages: images.item !== null && images.item.hasImages === true
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitHeight: card.implicitHeight

    PartyItemCard {
        id: card
        width: view.width
        isHovered: view.isHovered
        background: Qt.rgba(view.kivo.surface.r, view.kivo.surface.g, view.kivo.surface.b, view.isUser ? 0.4 : 0.2)
        accent: view.role === "assistant"
                ? Qt.rgba(view.accentColor.r, view.accentColor.g, view.accentColor.b, 0.6) : undefined

        PartyItemHeader {
            objectName: "header"
            title: view.senderName
            tint: view.isUser ? view.kivo.textPrimary : view.accentColor
            timestampString: view.timestampString
            timestampOpacity: 0.5
        }
        Item {
            objectName: "textRow"
            width: card.width
            implicitHeight: text.implicitHeight + (view.hasImages ? 8 : 12)
            KivoMarkdownText {
                id: text
                objectName: "messageText"
                x: 16
                width: parent.width - 32
                markdown: view.messageText
                preset: KivoMarkdownText.MoveBlock
                lineSpacing: 0
                font.pixelSize: 14
            }
        }
        Text {
            objectName: "postWaiting"
            visible: view.waiting
            x: 16
            width: card.width - 32
            bottomPadding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("Waiting for the answers under way: it goes out when they end")
            color: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.8)
            font.pixelSize: 11
            font.weight: Font.Medium
        }
        Text {
            objectName: "cutShort"
            visible: view.cutNotice !== ""
            x: 16
            width: card.width - 32
            bottomPadding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            // A refusal's words are whole: the model's notice says it declined.
            text: view.declined ? view.cutNotice : qsTr("Cut short — %1").arg(view.cutNotice)
            color: view.kivo.error
            font.pixelSize: 11
            font.weight: Font.Medium
        }
        Text {
            objectName: "notRevised"
            visible: view.notRevised !== ""
            x: 16
            width: card.width - 32
            bottomPadding: 12
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: qsTr("— not revised: %1").arg(view.notRevised)
            color: Qt.rgba(view.kivo.textSecondary.r, view.kivo.textSecondary.g, view.kivo.textSecondary.b, 0.8)
            font.pixelSize: 11
            font.weight: Font.Medium
        }
        Item {
            objectName: "images"
            visible: view.hasImages
            width: card.width
            height: view.hasImages ? images.height + 12 : 0
            Loader {
                id: images
                x: 16
                width: parent.width - 32
                source: PartyMessageParts.url("InlineImageSection")
                onLoaded: {
                    item.message = Qt.binding(() => view.message)
                    item.accentColor = Qt.binding(() => view.accentColor)
                }
            }
        }
        // Takes the gutter's own height: none while the message has no reactions.
        Loader {
            id: reactions
            objectName: "reactions"
            width: card.width
            source: PartyMessageParts.url("ReactionGutter")
            onLoaded: {
                item.message = Qt.binding(() => view.message)
                item.conversationId = Qt.binding(() => view.conversationId)
                item.toggleReaction.connect(view.toggleReaction)
            }
        }
    }
}
