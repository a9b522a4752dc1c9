import QtQuick
import Kivo

// The party window's card and its children, from values alone: the header, the session sidebar,
// the role gallery bar, the conversation toolbar and the stream (given as `stream`). `PartyView`
// fills it from the party store; tests give it fixtures. Margins keep clear of the corner widgets.
Item {
    id: layout

    property bool isExpanded: true
    property var safeAreaInsets
    // Kept clear above the card: what stays over the drawer's top edge (the Attic drawer's tab).
    property real topInset: 0
    property bool isPrivate: false
    property var privateAgent
    property var pinnedSessions
    property var unpinnedSessions
    property var currentSessionId
    // The gallery columns ({role, label, icon, maxCount, fixedWidth, dividerAfter}), the seats of a
    // role, its marked seat and a seat's participant record.
    property var galleryColumns: []
    property var seatsFor: function(role) { return [] }
    property var selectedParticipantIdFor: function(role) { return undefined }
    property var participantForSeat: function(participantId) { return undefined }
    property var agents
    // The agents seated in any role of the party: the role pickers leave them out.
    readonly property var seatedAgentIds: {
        const ids = []
        for (const column of layout.galleryColumns)
            for (const seat of layout.seatsFor(column.role))
                if (seat.agent && ids.indexOf(seat.agent.id) < 0) ids.push(seat.agent.id)
        return ids
    }
    property bool canClearParty: false
    property bool hasMessages: false
    // Work runs in the conversation shown (a round, or a private answer), and its stop was asked.
    property bool roundRunning: false
    property bool roundStopping: false
    property var availableFormats: []
    property string selectedFormatId
    property var copyTranscript: function() {}
    property Component stream

    signal dismiss()
    signal selectSession(string sessionId)
    signal archiveSession(string sessionId)
    signal archiveSessions(var sessionIds)
    signal togglePinned(string sessionId, bool wasPinned)
    signal renameSession(string sessionId, string title)
    signal newSession()
    signal tapSeat(string participantId, string role)
    signal addAgent(var agent, string role)
    signal removeSeat(string participantId, string role)
    signal selectFormat(string formatId)
    signal clearParty()
    signal stopRound()
    signal returnToParty()

    readonly property var kivo: Appearance.kivo
    readonly property real basePadding: 20
    // The sessions take less of a narrow window (the drawer between the corner widgets of a small
    // one), so that the seats and the toolbar keep room.
    readonly property real sidebarWidth: Math.round(Math.max(120, Math.min(180, card.width * 0.3)))
    readonly property real galleryHeight: 140
    readonly property real leftMargin: Math.max(basePadding, safeAreaInsets ? safeAreaInsets.leading : 0)
    readonly property real rightMargin: Math.max(basePadding, safeAreaInsets ? safeAreaInsets.trailing : 0)
    readonly property alias header: header
    readonly property alias sidebar: sidebar
    readonly property alias toolbar: toolbar
    readonly property alias galleryRow: galleryRow
    readonly property alias card: card
    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    // The margins take clicks too: nothing falls through the drawer to the cockpit.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: function(w) { w.accepted = true } }

    Glow {
        anchors.fill: card
        anchors.margins: -extent
        cornerRadius: 16
        color: Qt.rgba(0, 0, 0, 0.5)
        radius: 20
        offsetY: -8
    }

    Item {
        id: card
        objectName: "partyCard"
        x: layout.leftMargin
        y: layout.topInset
        width: Math.max(0, layout.width - layout.leftMargin - layout.rightMargin)
        height: Math.max(0, layout.height - layout.topInset)

        CockpitShape {
            anchors.fill: parent
            kind: CockpitShape.TopRoundedRectangle
            cornerRadius: 16
            fillColor: layout.kivo.backgroundLight
        }
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        PartyHeader {
            id: header
            width: parent.width
            isPrivate: layout.isPrivate
            privateAgent: layout.privateAgent
            onDismiss: layout.dismiss()
        }
        Rectangle {
            id: headerLine
            anchors.top: header.bottom
            width: parent.width
            height: 1
            color: layout.faded(layout.kivo.border, 0.3)
        }

        Item {
            anchors.top: headerLine.bottom
            anchors.bottom: parent.bottom
            width: parent.width

            SessionSidebar {
                id: sidebar
                width: layout.sidebarWidth
                height: parent.height
                pinnedSessions: layout.pinnedSessions
                unpinnedSessions: layout.unpinnedSessions
                isExpanded: layout.isExpanded
                currentSessionId: layout.currentSessionId
                onSelectSession: function(id) { layout.selectSession(id) }
                onArchiveSession: function(id) { layout.archiveSession(id) }
                onArchiveSessions: function(ids) { layout.archiveSessions(ids) }
                onTogglePinned: function(id, wasPinned) { layout.togglePinned(id, wasPinned) }
                onRenameSession: function(id, title) { layout.renameSession(id, title) }
                onNewSession: layout.newSession()
            }
            Rectangle {
                id: sidebarLine
                anchors.left: sidebar.right
                width: 1
                height: parent.height
                color: layout.faded(layout.kivo.border, 0.2)
            }

            Item {
                id: conversation
                anchors.left: sidebarLine.right
                anchors.right: parent.right
                height: parent.height

                Rectangle {
                    id: galleryRow
                    objectName: "galleryRow"
                    width: parent.width
                    height: layout.galleryHeight
                    // A column wider than what is left is cut at the card's edge, never drawn past it.
                    clip: true
                    color: layout.faded(layout.kivo.surface, 0.3)
                    readonly property var columns: layout.galleryColumns
                    readonly property real fixedTotal: {
                        let total = 0
                        for (const c of columns) total += (c.fixedWidth !== undefined ? c.fixedWidth : 0) + (c.dividerAfter ? 1 : 0)
                        return total
                    }
                    readonly property int flexibleCount: columns.filter(c => c.fixedWidth === undefined).length
                    Row {
                        anchors.fill: parent
                        Repeater {
                            model: galleryRow.columns
                            delegate: Row {
                                id: column
                                required property var modelData
                                height: galleryRow.height
                                RoleGallery {
                                    objectName: "gallery_" + column.modelData.role
                                    width: column.modelData.fixedWidth !== undefined
                                           ? column.modelData.fixedWidth
                                           : Math.max(0, (galleryRow.width - galleryRow.fixedTotal) / Math.max(1, galleryRow.flexibleCount))
                                    height: parent.height
                                    role: column.modelData.role
                                    label: column.modelData.label
                                    icon: column.modelData.icon
                                    maxCount: column.modelData.maxCount
                                    seats: layout.seatsFor(column.modelData.role)
                                    selectedParticipantId: layout.selectedParticipantIdFor(column.modelData.role)
                                    participantForSeat: layout.participantForSeat
                                    seatedAgentIds: layout.seatedAgentIds
                                    Component.onCompleted: if (layout.agents !== undefined) agents = Qt.binding(() => layout.agents)
                                    onTapSeat: function(seat) { layout.tapSeat(seat.participantId, column.modelData.role) }
                                    onAddAgent: function(agent) { layout.addAgent(agent, column.modelData.role) }
                                    onRemoveSeat: function(seat) { layout.removeSeat(seat.participantId, column.modelData.role) }
                                }
                                Rectangle {
                                    visible: column.modelData.dividerAfter
                                    width: visible ? 1 : 0
                                    height: parent.height
                                    color: layout.faded(layout.kivo.border, 0.2)
                                }
                            }
                        }
                    }
                    Rectangle { anchors.top: parent.top; width: parent.width; height: 1; color: layout.faded(layout.kivo.border, 0.2) }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: layout.faded(layout.kivo.border, 0.2) }
                }

                ConversationToolbar {
                    id: toolbar
                    anchors.top: galleryRow.bottom
                    width: parent.width
                    height: implicitHeight
                    isPrivate: layout.isPrivate
                    canClearParty: layout.canClearParty
                    hasMessages: layout.hasMessages
                    roundRunning: layout.roundRunning
                    roundStopping: layout.roundStopping
                    availableFormats: layout.availableFormats
                    selectedFormatId: layout.selectedFormatId
                    copyTranscript: layout.copyTranscript
                    onSelectFormat: function(id) { layout.selectFormat(id) }
                    onClearParty: layout.clearParty()
                    onStopRound: layout.stopRound()
                    onReturnToParty: layout.returnToParty()
                }

                Loader {
                    anchors.top: toolbar.bottom
                    anchors.bottom: parent.bottom
                    width: parent.width
                    sourceComponent: layout.stream
                }
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: layout.faded(layout.kivo.accent, 0.2)
        }
        CockpitShape {
            anchors.fill: parent
            kind: CockpitShape.TopRoundedRectangle
            cornerRadius: 16
            fillColor: "transparent"
            strokeColor: layout.kivo.borderSubtle
            strokeWidth: 1
        }
    }
}
