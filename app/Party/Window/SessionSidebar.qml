import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The party window's left column: "HOTBAR" (pinned sessions, only when there are any), "SESSIONS"
// (the others, scrolling) and "New Session". Any model with the roles sessionId, displayTitle and
// pinned will do; the party store's pinned and unpinned session lists are such models. What the
// user asks for leaves as the signals below.
Rectangle {
    id: sidebar

    property var pinnedSessions
    property var unpinnedSessions
    property bool isExpanded: true
    property var currentSessionId
    readonly property alias selection: sidebarState

    signal selectSession(string sessionId)
    signal archiveSession(string sessionId)
    signal archiveSessions(var sessionIds)
    signal togglePinned(string sessionId, bool wasPinned)
    signal renameSession(string sessionId, string title)
    signal newSession()

    readonly property var kivo: Appearance.kivo
    readonly property bool hasHotbar: pinnedRepeater.count > 0

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    // Display order: pinned, then the others.
    function displayOrder() {
        const ids = []
        for (let i = 0; i < pinnedRepeater.count; ++i) if (pinnedRepeater.itemAt(i)) ids.push(pinnedRepeater.itemAt(i).sessionId)
        for (let j = 0; j < unpinnedRepeater.count; ++j) if (unpinnedRepeater.itemAt(j)) ids.push(unpinnedRepeater.itemAt(j).sessionId)
        return ids
    }
    function syncOrder() { sidebarState.order = displayOrder() }

    color: faded(kivo.surface, 0.3)
    clip: true

    SessionSidebarState {
        id: sidebarState
        currentSessionId: sidebar.currentSessionId
        isExpanded: sidebar.isExpanded
        onSelectSession: function(id) { sidebar.selectSession(id) }
        onArchiveSession: function(id) { sidebar.archiveSession(id) }
        onArchiveSessions: function(ids) { sidebar.archiveSessions(ids) }
        onRenameSession: function(id, title) { sidebar.renameSession(id, title) }
        onNewSessionRequested: sidebar.newSession()
    }

    component Heading: Text {
        font.family: "DejaVu Sans Mono"
        font.pixelSize: 10
        font.bold: true
        font.letterSpacing: 1
        color: Appearance.kivo.accent
    }
    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: Qt.rgba(Appearance.kivo.border.r, Appearance.kivo.border.g, Appearance.kivo.border.b, 0.2)
    }
    Component {
        id: rowDelegate
        SessionRow {
            sidebar: sidebarState
            isSelected: sidebar.currentSessionId !== undefined && sidebar.currentSessionId === sessionId
            onTogglePinned: sidebar.togglePinned(sessionId, pinned)
        }
    }

    Column {
        id: top
        width: parent.width

        Column {
            visible: sidebar.hasHotbar
            width: parent.width
            Item { width: 1; height: 16 }
            Heading { x: 16; text: "HOTBAR" }
            Item { width: 1; height: 8 }
            Column {
                x: 8
                width: parent.width - 16
                spacing: 4
                Repeater {
                    id: pinnedRepeater
                    model: sidebar.pinnedSessions
                    delegate: rowDelegate
                    onItemAdded: Qt.callLater(sidebar.syncOrder)
                    onItemRemoved: Qt.callLater(sidebar.syncOrder)
                }
            }
            Item { width: 1; height: 8 }
            Divider {}
        }
        Item { width: 1; height: sidebar.hasHotbar ? 12 : 16 }
        Heading { x: 16; text: "SESSIONS" }
        Item { width: 1; height: 12 }
        Divider {}
    }

    Flickable {
        id: list
        anchors.top: top.bottom
        anchors.bottom: footer.top
        width: parent.width
        contentHeight: unpinnedColumn.height + 16
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: unpinnedColumn
            x: 8
            y: 8
            width: list.width - 16
            spacing: 4
            Repeater {
                id: unpinnedRepeater
                model: sidebar.unpinnedSessions
                delegate: rowDelegate
                onItemAdded: Qt.callLater(sidebar.syncOrder)
                onItemRemoved: Qt.callLater(sidebar.syncOrder)
            }
        }
    }

    Column {
        id: footer
        anchors.bottom: parent.bottom
        width: parent.width
        Divider {}
        Item {
            objectName: "newSessionButton"
            width: parent.width
            height: newLabel.implicitHeight + 24
            Row {
                id: newLabel
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6
                SymbolIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "plus"
                    size: 10
                    color: sidebar.kivo.accent
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "New Session"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: sidebar.kivo.accent
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: sidebarState.newSession()
            }
        }
    }
    Component.onCompleted: syncOrder()
}
