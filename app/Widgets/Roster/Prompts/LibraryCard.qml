import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One prompt or skill in a library grid: its name, a delete button with a confirmation, and its
// description, on a chamfered panel tinted with the card's accent.
Item {
    id: card

    property string name
    property string description
    property color accent: look.kivo.accent
    property string deleteTooltip: "Delete prompt"
    property string deleteMessage: "This removes the prompt from your Kivo prompts directory."
    property bool showDeleteConfirmation: false
    readonly property bool isHovered: hover.hovered
    signal deleteRequested()

    LibraryLook { id: look }

    implicitWidth: 240
    implicitHeight: 160

    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 12
        fillColor: card.isHovered ? look.tone(look.kivo.surfaceHover, 0.55) : look.tone(look.kivo.surface, 0.45)
    }
    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 12
        fillColor: look.tone(card.accent, card.isHovered ? 0.12 : 0.08)
        opacity: 0.9
    }
    CockpitShape {
        anchors.fill: parent
        kind: CockpitShape.HUDPanel
        chamfer: 12
        strokeColor: card.isHovered ? look.tone(card.accent, 0.62) : look.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }
    CockpitShape {
        anchors { fill: parent; margins: 8 }
        kind: CockpitShape.TechCorner
        corner: CockpitShape.TopLeft
        size: 12
        strokeColor: look.tone(card.accent, card.isHovered ? 0.8 : 0.5)
        strokeWidth: 1
    }
    HoverHandler { id: hover }

    Item {
        anchors { fill: parent; margins: 16 }
        Text {
            objectName: "name"
            textFormat: Text.PlainText
            anchors { left: parent.left; right: trash.left; rightMargin: 8; top: parent.top }
            text: card.name
            elide: Text.ElideRight
            font { family: look.face; pixelSize: 16; bold: true }
            color: look.kivo.textPrimary
        }
        ToolButton {
            id: trash
            objectName: "deleteButton"
            anchors { right: parent.right; top: parent.top }
            width: 20
            height: 20
            padding: 0
            background: Item {}
            contentItem: SymbolIcon {
                name: "trash"
                size: 11
                color: look.tone(look.kivo.textSecondary, 0.8)
            }
            ToolTip.text: card.deleteTooltip
            ToolTip.visible: hovered
            onClicked: card.showDeleteConfirmation = true
        }
        Text {
            objectName: "description"
            textFormat: Text.PlainText
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            text: card.description
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
            font { family: look.face; pixelSize: 13 }
            color: look.tone(look.kivo.textSecondary, 0.6)
        }
    }

    LibraryAlert {
        objectName: "deleteConfirmation"
        visible: card.showDeleteConfirmation
        anchors.centerIn: parent
        width: parent.width - 8
        z: 2
        title: "Delete " + card.name + "?"
        message: card.deleteMessage
        cancelText: "Cancel"
        destructiveText: "Delete"
        onCancelled: card.showDeleteConfirmation = false
        onConfirmed: {
            card.showDeleteConfirmation = false
            card.deleteRequested()
        }
    }
}
