import QtQuick
import Kivo

// One block of the move card: an answer view bound to the card's answers (with its callback
// line), a ranking or confirmation, a section, or a display block drawn by the block renderer.
Item {
    id: slot

    property var block: ({})
    property MoveCardState card: null

    readonly property string blockId: block.id !== undefined ? block.id : ""
    readonly property string type: block.type !== undefined ? block.type : ""
    readonly property bool answers: ["choice", "multi_choice", "freeform", "numeric", "toggle"].indexOf(type) >= 0
    readonly property bool drawnHere: answers || type === "ranking" || type === "confirmation"
    readonly property Item view: loader.item ? loader.item : urlLoader.item

    width: parent ? parent.width : implicitWidth
    implicitHeight: view && view.shown !== false ? view.implicitHeight : 0
    height: implicitHeight

    function optional(value) {
        return value === null ? undefined : value
    }

    Loader {
        id: loader
        width: parent.width
        active: slot.drawnHere
        sourceComponent: slot.answers ? answerBlock : slot.type === "ranking" ? rankingBlock : confirmationBlock
    }

    // Sections (which hold blocks again) and the display kinds come by file.
    Loader {
        id: urlLoader
        width: parent.width
        active: !slot.drawnHere && slot.type !== ""
        source: !active ? "" : slot.type === "section" ? "MoveCardSection.qml" : "../MoveBlockRenderer.qml"
        onLoaded: {
            if ("card" in item) item.card = Qt.binding(function() { return slot.card })
            item.block = Qt.binding(function() { return slot.block })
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
                               : slot.type === "multi_choice" ? multiView
                               : slot.type === "freeform" ? freeformView
                               : slot.type === "numeric" ? numericView
                               : toggleView
            }
            MoveCardStatus {
                objectName: "status"
                status: (slot.card.revision, slot.card.status(slot.blockId))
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
            selection: (slot.card.revision, slot.card.answer(slot.blockId))
            onSelectionWritten: function(value) { slot.card.writeChoice(slot.blockId, value) }
        }
    }
    Component {
        id: multiView
        MultiChoiceBlockView {
            blockId: slot.blockId
            question: slot.block.question
            options: slot.block.options
            selections: (slot.card.revision, slot.card.chosenOptions(slot.blockId))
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
            text: (slot.card.revision, slot.card.text(slot.blockId))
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
            value: (slot.card.revision, slot.card.number(slot.blockId))
            onValueWritten: function(value, commit) { slot.card.writeNumber(slot.blockId, value, commit) }
        }
    }
    Component {
        id: toggleView
        ToggleBlockView {
            blockId: slot.blockId
            question: slot.block.question
            defaultValue: slot.block.defaultValue === true
            isOn: (slot.card.revision, slot.card.isOn(slot.blockId, slot.block.defaultValue === true))
            onIsOnWritten: function(value) { slot.card.writeToggle(slot.blockId, value) }
            Component.onCompleted: slot.card.showToggle(slot.blockId, slot.optional(slot.block.defaultValue))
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
