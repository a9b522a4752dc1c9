import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One session of the sidebar: dot, title (or the rename field), pin mark. A left click goes to the
// sidebar's state with the keys held (Ctrl toggles, Shift selects a range); the right button opens
// the row's menu after the state has settled which rows it is for.
Item {
    id: row

    required property string sessionId
    required property string displayTitle
    required property bool pinned
    property SessionSidebarState sidebar
    property bool isSelected: false
    signal togglePinned()

    readonly property var kivo: Appearance.kivo
    readonly property bool isMultiSelected: sidebar ? (sidebar.multiSelectedIds, sidebar.isMultiSelected(sessionId)) : false
    readonly property bool isRenaming: sidebar ? sidebar.renamingSessionId === sessionId : false
    readonly property alias menu: menu

    width: parent ? parent.width : 160
    height: content.implicitHeight + 12

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: row.isSelected || row.isMultiSelected ? row.faded(row.kivo.accent, 0.1) : "transparent"
    }

    MouseArea {
        anchors.fill: parent
        enabled: !row.isRenaming
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: function(mouse) {
            if (mouse.button === Qt.RightButton) {
                row.sidebar.prepareContextMenu(row.sessionId)
                menu.bulk = row.sidebar.showsBulkMenu(row.sessionId)
                menu.popup()
            } else {
                row.sidebar.click(row.sessionId, mouse.modifiers)
            }
        }
    }

    Row {
        id: content
        x: 8
        width: parent.width - 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 6; height: 6; radius: 3
            color: row.isSelected ? row.kivo.accent : row.faded(row.kivo.textSecondary, 0.3)
        }
        Item {
            width: content.width - 6 - 8 - (pin.visible ? pin.width + 8 : 0)
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "title"
                visible: !row.isRenaming
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                text: row.displayTitle
                textFormat: Text.PlainText
                // A title a little wider than the row (a date title in this face) narrows to show
                // whole; only one still too wide at 9 pixels is cut.
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 9
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 11
                font.weight: row.isSelected ? Font.DemiBold : Font.Normal
                color: row.isSelected ? row.kivo.textPrimary : row.kivo.textSecondary
            }
            TextInput {
                id: field
                objectName: "renameField"
                visible: row.isRenaming
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                clip: true
                font.pixelSize: 11
                font.weight: row.isSelected ? Font.DemiBold : Font.Normal
                color: row.isSelected ? row.kivo.textPrimary : row.kivo.textSecondary
                selectionColor: row.faded(row.kivo.accent, 0.4)
                text: row.isRenaming ? row.sidebar.renameText : ""
                onTextEdited: row.sidebar.renameText = text
                Keys.onReturnPressed: row.sidebar.commitRename(row.sessionId)
                Keys.onEnterPressed: row.sidebar.commitRename(row.sessionId)
                Keys.onEscapePressed: row.sidebar.cancelRenaming()
                // The state gives the focus; losing it reports back (and ends the rename).
                readonly property bool wanted: row.isRenaming && row.sidebar.focusedRenameSessionId === row.sessionId
                onWantedChanged: if (wanted) forceActiveFocus()
                onActiveFocusChanged: {
                    if (!activeFocus && row.isRenaming && row.sidebar.focusedRenameSessionId === row.sessionId)
                        row.sidebar.focusedRenameSessionId = undefined
                }
            }
        }
        SymbolIcon {
            id: pin
            visible: row.pinned
            anchors.verticalCenter: parent.verticalCenter
            name: "pin.fill"
            size: 8
            color: row.faded(row.kivo.accent, 0.6)
        }
    }

    Menu {
        id: menu
        // Settled when the menu opens, after the selection has been prepared for it.
        property bool bulk: false
        MenuItem {
            objectName: "bulkArchive"
            visible: menu.bulk
            height: visible ? implicitHeight : 0
            text: "Archive " + (row.sidebar ? row.sidebar.multiSelectedCount : 0) + " Sessions"
            onTriggered: row.sidebar.archiveSelected()
        }
        MenuItem {
            visible: !menu.bulk
            height: visible ? implicitHeight : 0
            text: row.pinned ? "Unpin" : "Pin to Hotbar"
            onTriggered: row.togglePinned()
        }
        MenuItem {
            visible: !menu.bulk
            height: visible ? implicitHeight : 0
            text: "Rename"
            onTriggered: row.sidebar.beginRenaming(row.sessionId, row.displayTitle)
        }
        MenuSeparator {
            visible: !menu.bulk
            height: visible ? implicitHeight : 0
        }
        MenuItem {
            visible: !menu.bulk
            height: visible ? implicitHeight : 0
            text: "Archive"
            onTriggered: row.sidebar.archiveFromRow(row.sessionId)
        }
    }
}
