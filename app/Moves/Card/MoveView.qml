import QtQuick
import QtQuick.Controls
import Kivo

// The interactive card of one move: the agent's header, the blocks in a scrolling list bound to
// the card's answers, and, while the move is pending, the "Make it so" bar. `makeItSo` hands over
// every answer written so far; `dismiss` comes from the header. Shown by the overlay (it sets
// `overlay` and `content.move`) or by anyone who sets `move`.
Item {
    id: card

    property var move: ({})
    property var overlay: null
    property var content: null
    signal makeItSo(var answers)
    signal dismiss()

    readonly property alias cardState: cardState
    readonly property alias header: header
    readonly property alias blockColumn: blockList
    readonly property alias scroller: blockList
    readonly property Item controls: controlsLoader.item
    readonly property var kivo: Appearance.kivo
    readonly property real chromeHeight: headerBox.height + 1 + (cardState.pending ? 1 + controlsBox.height : 0)

    implicitWidth: 640
    implicitHeight: chromeHeight + blockList.contentHeight

    onContentChanged: if (content && content.move) move = content.move
    onMakeItSo: function(answers) { if (overlay) overlay.answerMove(answers) }
    onDismiss: if (overlay) overlay.dismiss()

    MoveCardState {
        id: cardState
        move: card.move
        onMoveChanged: appear()
    }
    Component.onCompleted: if (card.move && card.move.id !== undefined) cardState.appear()

    Glow {
        anchors.fill: parent
        anchors.margins: -extent
        cornerRadius: 12
        color: Qt.rgba(0, 0, 0, 0.35)
        radius: 20
        offsetY: 10
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: card.kivo.surface
    }

    Column {
        anchors.fill: parent

        // The header strip: rounded on top like the card, square where the divider runs.
        Item {
            id: headerBox
            width: parent.width
            height: header.implicitHeight + 36
            clip: true
            Rectangle {
                width: parent.width
                height: parent.height + 12
                radius: 12
                color: Qt.alpha(card.kivo.surfaceHover, 0.85)
            }
            MoveHeaderView {
                id: header
                x: 20
                y: 20
                width: parent.width - 40
                readonly property var shown: cardState.move
                title: shown.title !== undefined ? shown.title : ""
                lede: shown.lede !== undefined ? shown.lede : ""
                context: shown.context !== undefined ? shown.context : ""
                agentId: shown.agentId === null ? undefined : shown.agentId
                createdAt: shown.createdAt !== undefined ? shown.createdAt : new Date()
                onDismiss: card.dismiss()
            }
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Qt.alpha(card.kivo.border, 0.6)
        }

        // The blocks: a row per drawn block (sections flattened into their header row and their
        // children's rows), built only while in sight or about to be. What a row shows lives in
        // the card's state, so a row built again after scrolling away shows it as it was left.
        ListView {
            id: blockList
            objectName: "scroller"
            width: parent.width
            height: Math.max(0, card.height - card.chromeHeight)
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // The rows come once the recorded answers are in, so defaults never cover them.
            model: cardState.rows
            // The row being typed in stays the current one, which the view keeps built (and its
            // field focused) while it scrolls out of sight.
            currentIndex: -1
            keyNavigationEnabled: false
            highlightFollowsCurrentItem: false
            // The room below the last block (the first row's gap holds the room above; a card
            // without blocks keeps both).
            footer: Item { height: blockList.count > 0 ? 16 : 32 }

            delegate: FocusScope {
                id: row
                required property var entry
                required property int gap
                required property int index
                width: ListView.view.width
                height: gap + slot.height
                onActiveFocusChanged: if (activeFocus) blockList.currentIndex = index

                MoveCardBlock {
                    id: slot
                    x: 20
                    y: row.gap
                    width: row.width - 40
                    block: row.entry
                    card: cardState
                }
            }
        }

        Rectangle {
            visible: cardState.pending
            width: parent.width
            height: 1
            color: Qt.alpha(card.kivo.border, 0.6)
        }

        Item {
            id: controlsBox
            visible: cardState.pending
            width: parent.width
            height: visible ? controlsLoader.height + 34 : 0
            clip: true
            Rectangle {
                y: -12
                width: parent.width
                height: parent.height + 12
                radius: 12
                color: Qt.alpha(card.kivo.surfaceHover, 0.8)
            }
            Loader {
                id: controlsLoader
                active: cardState.pending
                x: 20
                y: 14
                width: parent.width - 40
                sourceComponent: MoveControlsView {
                    onMakeItSo: card.makeItSo(cardState.responses)
                }
            }
        }
    }

    // The outline, over everything.
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.width: 1
        border.color: Qt.alpha(card.kivo.borderSubtle, 0.85)
    }
}
