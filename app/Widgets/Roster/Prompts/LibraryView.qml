import QtQuick
import QtQuick.Controls.Basic
import Kivo

// A library section of the roster: header with the count of all entries, search bar, and the grid
// of cards (or the empty text) between two hairlines; what the section adds below comes as
// children. Loads when shown, stops watching when gone, catches up when the window turns active.
Column {
    id: view

    required property var library
    property string noun: "prompts"
    property string placeholder: "Search prompts"
    property string deleteTooltip: "Delete prompt"
    property string deleteMessage: "This removes the prompt from your Kivo prompts directory."
    property real gridHeight: 590
    default property alias extras: extrasColumn.data

    LibraryLook { id: look }

    spacing: 24
    width: 3 * 240 + 2 * 16

    Component.onCompleted: library.appear()
    Component.onDestruction: library.disappear()
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                view.library.windowActivated()
        }
    }

    Row {
        spacing: 12
        Text {
            id: heading
            text: "Library"
            font { family: look.face; pixelSize: 26; bold: true }
            color: look.kivo.textPrimary
        }
        Text {
            anchors.baseline: heading.baseline
            text: "·"
            font { family: look.face; pixelSize: 22; bold: true }
            color: look.tone(look.kivo.textSecondary, 0.4)
        }
        Text {
            objectName: "count"
            textFormat: Text.PlainText
            anchors.baseline: heading.baseline
            text: view.library.count + " " + view.noun
            font { family: look.face; pixelSize: 14; bold: true }
            color: look.kivo.textSecondary
        }
    }

    Item {
        width: parent.width
        height: search.implicitHeight + 20
        CockpitShape {
            anchors.fill: parent
            kind: CockpitShape.HUDPanel
            chamfer: 8
            fillColor: look.tone(look.kivo.surface, 0.36)
            strokeColor: look.tone(look.kivo.borderSubtle, 0.9)
            strokeWidth: 1
            strokeInside: true
        }
        SymbolIcon {
            id: glass
            anchors { left: parent.left; leftMargin: 12; verticalCenter: parent.verticalCenter }
            name: "magnifyingglass"
            size: 12
            color: look.kivo.textTertiary
        }
        TextField {
            id: search
            objectName: "searchField"
            anchors { left: glass.right; leftMargin: 10; right: parent.right; rightMargin: 12
                      verticalCenter: parent.verticalCenter }
            background: Item {}
            padding: 0
            placeholderText: view.placeholder
            placeholderTextColor: look.tone(look.kivo.textTertiary, 0.85)
            color: look.kivo.textPrimary
            font { family: look.face; pixelSize: 12; weight: Font.Medium }
            text: view.library.searchText
            onTextEdited: view.library.searchText = text
        }
    }

    Item {
        width: parent.width
        height: view.gridHeight
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: -16; rightMargin: -16 }
            height: 1
            color: look.tone(look.kivo.borderSubtle, 0.7)
        }
        GridView {
            id: grid
            objectName: "grid"
            visible: count > 0
            anchors { fill: parent; topMargin: 13; bottomMargin: 13 }
            clip: true
            cellWidth: width / 3
            cellHeight: 160 + 16
            model: view.library.visibleEntries
            boundsBehavior: Flickable.StopAtBounds
            delegate: Item {
                required property var modelData
                required property int index
                width: grid.cellWidth
                height: grid.cellHeight
                LibraryCard {
                    width: parent.width - 16 * 2 / 3
                    x: (index % 3) * 16 / 3
                    name: modelData.name
                    description: modelData.description
                    accent: look.accentAt(index)
                    deleteTooltip: view.deleteTooltip
                    deleteMessage: view.deleteMessage
                    onDeleteRequested: view.library.deleteEntry(modelData.id)
                }
            }
        }
        Text {
            objectName: "emptyState"
            textFormat: Text.PlainText
            visible: grid.count === 0
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 13 }
            horizontalAlignment: Text.AlignHCenter
            text: view.library.emptyStateText
            font { family: look.face; pixelSize: 12; weight: Font.Medium }
            color: look.kivo.textSecondary
        }
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; leftMargin: -16; rightMargin: -16 }
            height: 1
            color: look.tone(look.kivo.borderSubtle, 0.7)
        }
    }

    Column {
        id: extrasColumn
        width: parent.width
        spacing: 24
    }
}
