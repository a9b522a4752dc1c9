import QtQuick
import Kivo

// One row of the move card: an answer view bound to the card's answers (with its callback line), a
// ranking or confirmation, a section's header, or a display block drawn by the block renderer.
Item {
    id: slot

    // A binding that reads the card's answers through a call passes the card's revision here as
    // well, so it is evaluated again when the card changes (the QML compiler drops a read whose
    // value is left unused, as the left side of a comma).
    function following(revision, value) { return value }

    property var block: ({})
    property MoveCardState card: null

    readonly property string blockId: block.id !== undefined ? block.id : ""
    // The application's kind name ("multiChoice", "section", "unknown", ...).
    readonly property string type: block.kind !== undefined ? block.kind : ""
    readonly property bool answers: ["choice", "multiChoice", "freeform", "numeric", "toggle"].indexOf(type) >= 0
    readonly property bool drawnHere: type !== "section" && type !== ""
    readonly property Item view: loader.item

    width: parent ? parent.width : implicitWidth
    implicitHeight: view && view.shown !== false ? view.implicitHeight : 0
    height: implicitHeight

    function optional(value) {
        return value === null ? undefined : value
    }

    Loader {
        id: loader
        width: parent.width
        active: slot.type !== ""
        sourceComponent: slot.answers ? answerBlock
                       : slot.type === "ranking" ? rankingBlock
                       : slot.type === "confirmation" ? confirmationBlock
                       : slot.type === "section" ? sectionBlock
                       : displayBlock
    }

    Component {
        id: sectionBlock
        MoveCardSection {
            block: slot.block
            card: slot.card
        }
    }

    Component {
        id: answerBlock
        Column {
            readonly property Item answer: answerLoader.item
            width: slot.width
            spacing: 8
            Loader {
                id: answerLoader
                width: parent.width
                sourceComponent: slot.type === "choice" ? choiceView
                               : slot.type === "multiChoice" ? multiView
                               : slot.type === "freeform" ? freeformView
                               : slot.type === "numeric" ? numericView
                               : toggleView
            }
            MoveCardStatus {
                objectName: "status"
                status: slot.following(slot.card.revision, slot.card.status(slot.blockId))
            }
        }
    }

    Component {
        id: choiceView
        ChoiceBlockView {
            blockId: slot.blockId
            question: slot.block.question
            options: slot.block.options
            defaultOption: slot.optional(slot.block.defaultOption)
            selection: slot.following(slot.card.revision, slot.card.answer(slot.blockId))
            onSelectionWritten: function(value) { slot.card.writeChoice(slot.blockId, value) }
        }
    }
    Component {
        id: multiView
        MultiChoiceBlockView {
            blockId: slot.blockId
            question: slot.block.question
            options: slot.block.options
            selections: slot.following(slot.card.revision, slot.card.chosenOptions(slot.blockId))
            onOptionFlipped: function(option) { slot.card.flipOption(slot.blockId, option) }
        }
    }
    Component {
        id: freeformView
        FreeformBlockView {
            id: freeform
            blockId: slot.blockId
            question: slot.block.question
            placeholder: slot.optional(slot.block.placeholder)
            text: slot.following(slot.card.revision, slot.card.text(slot.blockId))
            onTextWritten: function(value) { slot.card.writeText(slot.blockId, value) }
            Connections {
                target: freeform.field
                function onActiveFocusChanged() {
                    if (!freeform.field.activeFocus) slot.card.commitText(slot.blockId)
                }
            }
        }
    }
    Component {
        id: numericView
        NumericBlockView {
            blockId: slot.blockId
            question: slot.block.question
            min: slot.optional(slot.block.min)
            max: slot.optional(slot.block.max)
            value: slot.following(slot.card.revision, slot.card.number(slot.blockId))
            onValueWritten: function(value, commit) { slot.card.writeNumber(slot.blockId, value, commit) }
        }
    }
    Component {
        id: toggleView
        ToggleBlockView {
            blockId: slot.blockId
            question: slot.block.question
            defaultValue: slot.block.defaultValue === true
            isOn: slot.following(slot.card.revision, slot.card.isOn(slot.blockId, slot.block.defaultValue === true))
            onIsOnWritten: function(value) { slot.card.writeToggle(slot.blockId, value) }
        }
    }
    Component {
        id: displayBlock
        MoveBlockRenderer {
            block: slot.block
            keeper: slot.card
        }
    }
    Component {
        id: rankingBlock
        RankingBlockView {
            blockId: slot.blockId
            question: slot.block.question
            items: slot.block.items
        }
    }
    Component {
        id: confirmationBlock
        ConfirmationBlockView {
            blockId: slot.blockId
            message: slot.block.message
            confirmLabel: slot.optional(slot.block.confirmLabel)
            cancelLabel: slot.optional(slot.block.cancelLabel)
        }
    }
}
