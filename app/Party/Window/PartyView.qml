import QtQuick
import Kivo

// The party drawer's content: the window laid out over the party store. The cockpit makes it once
// and keeps it, so it sends console messages to the party even while the drawer is closed. Each
// time the drawer opens it reloads the formats and the current session's seats (after the roster).
PartyWindowLayout {
    id: view

    signal toggleRequested()
    readonly property PartyWindowController controller: PartyWindowController {}
    readonly property var store: controller.state

    // The Attic drawer keeps its 36-point tab over the top edge of the screen.
    topInset: 36
    isPrivate: store.mode.isPrivate
    privateAgent: controller.privateAgent
    pinnedSessions: store.pinnedSessions
    unpinnedSessions: store.unpinnedSessions
    currentSessionId: store.currentSessionId
    galleryColumns: controller.galleryColumns
    // Re-read whenever the seats or the mode change.
    seatsFor: { controller.canClearParty; store.agentsByRole; return function(role) { return view.controller.seatsFor(role) } }
    selectedParticipantIdFor: { store.mode; return function(role) { return view.controller.selectedParticipantIdFor(role) } }
    participantForSeat: { store.agentsByRole; return function(id) { return view.controller.participantForSeat(id) } }
    canClearParty: controller.canClearParty
    hasMessages: streamModel.messageCount > 0
    roundRunning: store.roundRunning
    roundStopping: store.roundStopping
    availableFormats: store.availableFormats
    selectedFormatId: store.selectedFormatId
    copyTranscript: function() { view.controller.copyTranscript() }

    MessageStreamModel {
        id: streamModel
        state: view.store
    }
    stream: Component {
        PartyConversation {
            model: streamModel
            conversationId: view.controller.currentConversationId
            isPrivateThread: view.isPrivate
            cards: view.store.approvalCards
            partyRequestsWaiting: view.store.partyRequestsWaiting
            partyRoundRunning: view.store.partyRoundRunning
            // The requests never take more than about a third of the window.
            requestsMaxHeight: view.height / 3
            onDeleteMessage: function(message) { view.controller.deleteMessage(message.id) }
            onToggleReaction: function(message, emoji) { view.controller.toggleReaction(message.id, emoji) }
            onOpenPrivateReply: function(participantId, role) { view.controller.tapSeat(participantId, role) }
            onAnswer: function(approvalId, decision) { view.store.answerApproval(approvalId, decision) }
            onReturnToParty: view.controller.returnToParty()
            onStopPartyRound: view.store.stopPartyRound()
        }
    }

    onDismiss: view.toggleRequested()
    onSelectSession: function(id) { controller.selectSession(id) }
    onArchiveSession: function(id) { controller.archiveSession(id) }
    onArchiveSessions: function(ids) { controller.archiveSessions(ids) }
    onTogglePinned: function(id, wasPinned) { controller.togglePinned(id, wasPinned) }
    onRenameSession: function(id, title) { controller.renameSession(id, title) }
    onNewSession: controller.startNewSession()
    onTapSeat: function(participantId, role) { controller.tapSeat(participantId, role) }
    onAddAgent: function(agent, role) { controller.addAgent(agent, role) }
    onRemoveSeat: function(participantId, role) { controller.removeSeat(participantId, role) }
    onSelectFormat: function(id) { controller.selectFormat(id) }
    onClearParty: controller.clearParty()
    onStopRound: store.stopRound()
    onReturnToParty: controller.returnToParty()

    onIsExpandedChanged: isExpanded ? controller.appeared() : controller.disappeared()
    Component.onCompleted: if (isExpanded) controller.appeared()
}
