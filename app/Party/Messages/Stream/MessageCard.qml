import QtQuick
import QtQuick.Controls
import Kivo

// One entry of the stream: the item view for its kind (looked up by name), the sender, colour and
// time worked out by the stream model, hover over the whole card, and a context menu to copy the
// item, react to a chat message and delete the item (saying first, and asking, when the deletion
// reaches beyond Kivo: a seat's program that holds the message forgets the seat's conversation
// there). The card lives as long as its entry id. The
// menu is made at the card's first right-click and the emoji picker at its first "React": the
// stream makes a card for every entry in view, and each would otherwise hold a menu and a grid of
// emoji that most cards never show.
Item {
    id: card

    // The model's roles of the entry.
    property string entryId
    property string kind: "single"
    property var message
    property var outputMessage: undefined
    property string itemType
    property string senderName
    property var agentAccent: undefined
    property string timestampString
    property bool isChatMessage: false
    // A post waiting for the answers under way.
    property bool waiting: false
    property var conversationId: undefined
    // The stream model, which writes the clipboard.
    property var streamModel: null

    signal deleteRequested(var message)
    signal toggleReaction(var message, string emoji)
    signal openPrivateReply(string participantId, string role, string itemId)
    signal showPost(string itemId)

    readonly property bool isHovered: hover.hovered
    readonly property color accentColor: agentAccent !== undefined && agentAccent !== null ? agentAccent : Appearance.kivo.accent
    readonly property string viewName: PartyMessageParts.viewFor(kind, itemType)
    readonly property bool isCallView: viewName === "ToolCallItemView" || viewName === "ComputerCallItemView"
    // The emoji picker's controller, one per card.
    property QtObject pickerController: EmojiPickerController {}

    function copyToClipboard() { if (streamModel) streamModel.copyToClipboard(entryId) }
    function react() {
        if (!pickerController) return
        picker.active = true
        pickerController.openPicker(emoji => card.toggleReaction(card.message, emoji))
    }
    // What deleting the item does beyond Kivo, asked as the menu opens; "" when nothing.
    property string deletionNote: ""
    function openMenu() {
        deletionNote = streamModel ? streamModel.deletionNote(entryId) : ""
        menuLoader.active = true
        menuLoader.item.popup()
    }
    function requestDelete() {
        if (deletionNote === "") {
            card.deleteRequested(card.message)
            return
        }
        confirmLoader.active = true
        confirmLoader.item.open()
    }

    width: parent ? parent.width : implicitWidth
    implicitHeight: view.height

    HoverHandler { id: hover }

    // The view is made with the entry's message: one made empty takes its height only once its
    // column is laid out again, a frame later, so the stream would place the row by the empty
    // height and, following its end, make and place rows again and again within one frame.
    onViewNameChanged: if (made) view.load()
    property bool made: false
    Component.onCompleted: {
        made = true
        view.load()
    }

    Loader {
        id: view
        objectName: "itemView"
        width: card.width
        function load() {
            setSource(PartyMessageParts.url(card.viewName), { message: card.message, timestampString: card.timestampString })
        }
        onLoaded: {
            const v = item
            v.width = Qt.binding(() => card.width)
            v.message = Qt.binding(() => card.message)
            v.timestampString = Qt.binding(() => card.timestampString)
            if (card.isCallView) {
                // Call views keep their own hover-free look and their own expanded output.
                v.outputMessage = Qt.binding(() => card.outputMessage)
                v.agentName = Qt.binding(() => card.senderName)
                v.accentColor = Qt.binding(() => card.accentColor)
                return
            }
            v.isHovered = Qt.binding(() => card.isHovered)
            if (card.viewName === "SystemItemView") {
                v.openPrivateReply.connect(card.openPrivateReply)
                v.showPost.connect(card.showPost)
            }
            if (card.viewName === "MessageItemView") {
                v.senderName = Qt.binding(() => card.senderName)
                v.accentColor = Qt.binding(() => card.accentColor)
                v.conversationId = Qt.binding(() => card.conversationId)
                v.toggleReaction.connect(card.toggleReaction)
                v.waiting = Qt.binding(() => card.waiting)
            }
        }
    }

    Loader {
        id: picker
        active: false
        source: card.pickerController ? PartyMessageParts.url("EmojiPickerPopup") : ""
        onLoaded: item.controller = card.pickerController
    }

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => card.openMenu()
    }

    Loader {
        id: menuLoader
        active: false
        sourceComponent: Menu {
            objectName: "contextMenu"
            MenuItem { text: qsTr("Copy Message"); onTriggered: card.copyToClipboard() }
            MenuItem {
                text: qsTr("React")
                visible: card.isChatMessage
                height: visible ? implicitHeight : 0
                onTriggered: card.react()
            }
            MenuSeparator { visible: card.isChatMessage; height: visible ? implicitHeight : 0 }
            MenuItem {
                objectName: "deleteItem"
                text: card.deletionNote === "" ? qsTr("Delete Message") : qsTr("Delete Message…")
                onTriggered: card.requestDelete()
            }
        }
    }

    Loader {
        id: confirmLoader
        active: false
        sourceComponent: Dialog {
            objectName: "deleteConfirmation"
            parent: Overlay.overlay
            anchors.centerIn: parent
            modal: true
            // A width of its own, so the note wraps: the dialog would otherwise be as wide as the
            // note on one line.
            width: Math.min(520, parent.width - 40)
            title: qsTr("Delete Message")
            standardButtons: Dialog.Ok | Dialog.Cancel
            contentItem: Label {
                objectName: "deletionNote"
                text: card.deletionNote
                wrapMode: Text.WordWrap
            }
            onAccepted: card.deleteRequested(card.message)
        }
    }
}
