import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One role's column of the gallery bar: its header (symbol and label), then either one large card
// or add tile (a role of exactly one seat) or the seat cards followed by an add tile while the role
// has room. Agents are seated from the tile's picker or by dropping an agent id as plain text on
// the column. What happens to seats is the owner's: the signals say what the user asked for.
Item {
    id: gallery

    property string role
    property string label
    property string icon: "person.3"
    property var maxCount
    property var seats: []
    property var selectedParticipantId
    // participant id -> the seat's participant record, or undefined.
    property var participantForSeat: function(participantId) { return undefined }
    // The agents offered; the roster's unless given.
    property alias agents: logic.agents
    // The agents seated anywhere in the party: the pickers leave them out.
    property alias seatedAgentIds: logic.seatedAgentIds
    readonly property alias logic: logic
    readonly property alias isDropTargeted: drop.containsDrag
    readonly property alias picker: popup

    signal tapSeat(var seat)
    signal addAgent(var agent)
    signal removeSeat(var seat)

    readonly property var kivo: Appearance.kivo
    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    function isSelected(seat) {
        return gallery.selectedParticipantId !== undefined && gallery.selectedParticipantId !== null
               && gallery.selectedParticipantId === seat.participantId
    }
    // A pick from the picker: seated only while the role has room; the picker then closes.
    function pick(agent) {
        if (!logic.hasRoom) return
        gallery.addAgent(agent)
        popup.close()
    }
    // A text dropped on the column: seated after the drop has finished, when it names an agent
    // and the role has room (judged as things stand at the drop).
    function dropText(text) {
        const agent = logic.agentForDrop(text)
        if (agent !== undefined) Qt.callLater(function() { gallery.addAgent(agent) })
    }

    RoleGalleryLogic {
        id: logic
        maxCount: gallery.maxCount
        seats: gallery.seats
    }

    Row {
        id: header
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        spacing: 6
        opacity: 0.45
        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            name: gallery.icon
            size: 12
            color: gallery.kivo.textSecondary
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: gallery.label
            textFormat: Text.PlainText
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 11
            font.bold: true
            color: gallery.kivo.textSecondary
        }
    }

    Item {
        id: body
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width

        // Single seat: the first seat's large card, or the add tile.
        Loader {
            anchors.centerIn: parent
            active: logic.isSingleSlot
            sourceComponent: gallery.seats.length > 0 ? singleCard : singleTile
        }
        // Several seats: the cards, then the tile while there is room. Centred while they fit the
        // column; wider, they scroll sideways inside it (never over the next column or out of
        // the window).
        Flickable {
            id: seatsScroll
            objectName: "seatsScroll"
            visible: !logic.isSingleSlot
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            clip: true
            contentWidth: Math.max(width, multiRow.width)
            contentHeight: height
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            interactive: multiRow.width > width
            ScrollBar.horizontal: ScrollBar {
                objectName: "seatsScrollBar"
                policy: seatsScroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Row {
                objectName: "multiRow"
                id: multiRow
                x: Math.max(0, (seatsScroll.width - width) / 2)
                y: Math.max(0, (seatsScroll.height - height) / 2)
                spacing: 16
                Repeater {
                    model: logic.isSingleSlot ? [] : gallery.seats
                    delegate: AgentCard {
                        required property var modelData
                        objectName: "seat_" + modelData.participantId
                        agent: modelData.agent
                        displayName: modelData.displayName
                        participant: gallery.participantForSeat(modelData.participantId)
                        isSelected: gallery.isSelected(modelData)
                        onTap: gallery.tapSeat(modelData)
                        onRemove: gallery.removeSeat(modelData)
                    }
                }
                AddAgentTile {
                    objectName: "multiTile"
                    visible: logic.hasRoom
                    isEmptyRole: gallery.seats.length === 0
                    isDropTargeted: drop.containsDrag
                    onClicked: popup.openFor(this, logic.multiEligibleAgents)
                }
            }
        }
    }

    Component {
        id: singleTile
        AddAgentTile {
            objectName: "singleTile"
            isEmptyRole: true
            isDropTargeted: drop.containsDrag
            onClicked: popup.openFor(this, logic.singleEligibleAgents)
        }
    }
    Component {
        id: singleCard
        Item {
            id: card
            objectName: "singleCard"
            readonly property var seat: gallery.seats[0]
            readonly property bool selected: gallery.isSelected(seat)
            readonly property color accent: seat.agent.accentColor
            width: 80
            height: 100
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: card.selected ? gallery.faded(gallery.kivo.surface, 0.6) : "transparent"
                border.width: card.selected ? 1 : 0
                border.color: gallery.faded(card.accent, 0.4)
            }
            Column {
                anchors.centerIn: parent
                spacing: 6
                Item {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 56; height: 56
                    Rectangle {
                        anchors.centerIn: parent
                        width: 52; height: 52; radius: 12
                        color: gallery.faded(card.accent, card.selected ? 0.25 : 0.15)
                        border.width: 2
                        border.color: gallery.faded(card.accent, card.selected ? 0.9 : 0.6)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 14
                        color: "transparent"
                        border.width: 1
                        border.color: gallery.faded(card.accent, card.selected ? 0.4 : 0.2)
                    }
                    AgentAvatarImage {
                        anchors.centerIn: parent
                        width: 36; height: 36; size: 36
                        avatarRef: card.seat.agent.avatarRef
                        accentColor: card.accent
                        tintable: card.seat.agent.avatarTintable
                    }
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 80
                    horizontalAlignment: Text.AlignHCenter
                    text: card.seat.displayName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: card.selected ? gallery.kivo.textPrimary : gallery.kivo.textSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                onClicked: function(mouse) {
                    if (mouse.button === Qt.RightButton) menu.popup()
                    else gallery.tapSeat(card.seat)
                }
            }
            Menu {
                id: menu
                MenuItem {
                    text: "Open Configuration"
                    onTriggered: {
                        const participant = gallery.participantForSeat(card.seat.participantId)
                        const info = { agent: card.seat.agent.toVariantMap() }
                        if (participant !== undefined && participant !== null) info.participant = participant
                        NotificationCenter.post("openAgentDetail", undefined, info)
                    }
                }
                MenuSeparator {}
                MenuItem {
                    id: removeItem
                    text: "Remove " + gallery.label
                    onTriggered: gallery.removeSeat(card.seat)
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: removeItem.text
                        font: removeItem.font
                        color: gallery.kivo.error
                        verticalAlignment: Text.AlignVCenter
                    }
                }
            }
        }
    }

    // The picker opens below the tile that asked for it.
    Popup {
        id: popup
        property var offered: []
        function openFor(tile, agents) {
            offered = agents
            const at = tile.mapToItem(gallery, tile.width / 2, tile.height)
            x = at.x - width / 2
            y = at.y + 4
            open()
        }
        padding: 0
        width: 180
        // Takes the keyboard, so Escape closes it before anything under it.
        focus: true
        background: Rectangle { color: gallery.kivo.backgroundLight; border.color: gallery.kivo.border; radius: 6 }
        contentItem: AgentPickerPopover {
            agents: popup.offered
            onSelected: function(agent) { gallery.pick(agent) }
        }
    }

    DropArea {
        id: drop
        anchors.fill: parent
        keys: ["text/plain"]
        // A roster row dragged here stays inside the window: the drop carries the row, not text.
        onDropped: function(event) {
            const id = RosterLook.droppedAgentId(event)
            if (id === "") {
                event.accepted = false
                return
            }
            event.acceptProposedAction()
            gallery.dropText(id)
        }
    }
}
