import QtQuick
import QtQuick.Controls
import Kivo

// The scrolling column of a conversation: one MessageCard per entry of `model` (a
// MessageStreamModel), kept by entry id, or the empty placeholder while there are no items. When
// the number of items changes (an item arrives or goes, another conversation is shown) the last
// entry scrolls into view at the bottom, animated over at most the last screen; not when the stream
// is first shown.
Item {
    id: stream

    property MessageStreamModel model
    property var conversationId: undefined
    property bool isPrivateThread: false

    signal deleteMessage(var message)
    signal toggleReaction(var message, string emoji)
    signal openPrivateReply(string participantId, string role)

    readonly property bool isEmpty: !model || model.messageCount === 0
    property bool shown: false
    // The item a line's link leads to (a private reply, a drafted post): brought into view once its
    // rows are in.
    property string revealEntryId: ""

    // Shows the row of `revealEntryId` when the model has it, and stops following the end so the
    // reader stays there; false while the row is not in yet.
    function revealPending() {
        if (revealEntryId === "" || !model) return false
        const row = model.rowOf(revealEntryId)
        if (row < 0) return false
        revealEntryId = ""
        scroll.stop()
        list.followEnd = false
        list.positionViewAtIndex(row, ListView.Center)
        return true
    }

    function scrollToLastEntry() {
        if (list.count === 0) return
        const from = list.contentY
        list.positionViewAtEnd()
        const to = list.contentY
        if (Math.abs(to - from) < 0.5) return
        // At most the last screen is scrolled through: from farther off (the reader up in a long
        // conversation) the list would make every row the scroll passes, to drop it a frame later.
        const start = to > from ? Math.max(from, to - list.height) : Math.min(from, to + list.height)
        list.contentY = start
        scroll.from = start
        scroll.to = to
        scroll.restart()
    }

    Component.onCompleted: shown = true

    Connections {
        target: stream.model
        // Rows leaving the end (a reply that finished without a stored item) would leave the view
        // past the new end, where the list places rows by its estimate of the rows above (an
        // average that a long reply inflates) and makes rows from anywhere in the conversation
        // before it settles. The view first lands where the new end will be, just above them.
        function onRowsAboutToBeRemoved(parent, first, last) {
            if (last !== list.count - 1 || first === 0) return
            const gone = list.itemAtIndex(first)
            if (!gone) return
            const end = gone.y - list.spacing + list.bottomMargin - list.height
            if (end >= list.contentY) return
            // The rows above made meanwhile change the content's height: following the end would
            // take the view back down to the rows that are going.
            list.landing = true
            list.contentY = Math.max(end, list.originY - list.topMargin)
            list.landing = false
        }
        function onMessageCountChanged() {
            // After the rows are laid out; a row a link asked for wins over the end.
            if (stream.shown) Qt.callLater(stream.scrollToLastEntry)
            if (stream.revealEntryId !== "") Qt.callLater(stream.revealPending)
        }
        function onRowsInserted() {
            if (stream.revealEntryId !== "") Qt.callLater(stream.revealPending)
        }
    }

    ListView {
        id: list
        objectName: "streamList"
        anchors.fill: parent
        visible: !stream.isEmpty
        model: stream.model
        spacing: 16
        topMargin: 20
        bottomMargin: 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        reuseItems: false
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        // A reply growing at the bottom stays in view while the reader is at the end.
        property bool followEnd: true
        property bool landing: false
        // At the end, within a few pixels: the rows' heights are estimated until they are made, a
        // scroll to the end may stop a fraction short of it, and the end the view is put at (its
        // last row on its bottom) is short of the one Flickable's atYEnd counts, past the margin.
        readonly property bool nearEnd: contentY + height >= originY + contentHeight - 8
        onMovementEnded: followEnd = atYEnd || nearEnd
        onContentHeightChanged: if (followEnd && !landing && !scroll.running && stream.shown) positionViewAtEnd()
        // Cards coming up under the stream make it shorter: a reader who saw the end keeps the
        // newest item in view. (Growing, as at the first show, moves nothing.)
        property real shownHeight: 0
        onHeightChanged: {
            const before = shownHeight
            shownHeight = height
            const sawEnd = contentY + before >= originY + contentHeight - 1
            if (height < before && sawEnd && followEnd && !landing && !scroll.running && stream.shown) positionViewAtEnd()
        }

        NumberAnimation {
            id: scroll
            objectName: "streamScroll"
            target: list
            property: "contentY"
            duration: 200
            easing.type: Easing.OutQuad
            // Rows above were only estimated before they were made; settle on the true end.
            onFinished: list.positionViewAtEnd()
        }

        delegate: MessageCard {
            required property var model
            x: 24
            width: list.width - 48
            entryId: model.entryId
            kind: model.kind
            message: model.message
            outputMessage: model.outputMessage
            itemType: model.itemType
            senderName: model.senderName
            agentAccent: model.agentAccent
            timestampString: model.timestampString
            isChatMessage: model.isChatMessage
            waiting: model.waiting
            conversationId: stream.conversationId
            streamModel: stream.model
            onDeleteRequested: message => stream.deleteMessage(message)
            onToggleReaction: (message, emoji) => stream.toggleReaction(message, emoji)
            onOpenPrivateReply: (participantId, role, itemId) => {
                stream.revealEntryId = itemId
                stream.openPrivateReply(participantId, role)
            }
            // A post of this same stream: brought into view where it is.
            onShowPost: itemId => {
                stream.revealEntryId = itemId
                stream.revealPending()
            }
        }
    }

    EmptyStreamPlaceholder {
        objectName: "placeholder"
        visible: stream.isEmpty
        anchors.fill: parent
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        isPrivateThread: stream.isPrivateThread
        hasAgents: !!stream.model && stream.model.hasAgents
    }
}
