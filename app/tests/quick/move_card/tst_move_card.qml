import QtQuick
import QtTest
import Kivo
import KivoTest

// The move card in both appearances: pending and made, its answer views, sections and status
// lines, and what its controls hand over.
TestCase {
    id: testCase
    name: "MoveCard"
    width: 900
    height: 900
    when: windowShown
    visible: true

    readonly property date created: new Date(Date.UTC(2026, 2, 4, 11, 55, 0))
    readonly property date now: new Date(Date.UTC(2026, 2, 4, 12, 0, 0))

    component Backdrop: Rectangle {
        property bool dark: true
        default property alias content: holder.data
        Appearance.forced: dark ? Appearance.Dark : Appearance.Light
        width: 460
        height: holder.childrenRect.height + 60
        color: Appearance.kivo.graphBackground
        Item {
            id: holder
            x: 20
            y: 20
            width: 420
        }
    }

    Component {
        id: cardHost
        Backdrop {
            property alias card: view
            property var move: ({})
            MoveView {
                id: view
                width: 420
                height: implicitHeight
                move: parent.parent.move
            }
        }
    }

    // A card shorter than its blocks, so the list scrolls and builds only what is in sight.
    Component {
        id: shortHost
        Backdrop {
            property alias card: view
            property var move: ({})
            MoveView {
                id: view
                width: 420
                height: 700
                move: parent.parent.move
            }
        }
    }

    Component {
        id: statusHost
        Backdrop {
            Column {
                width: 420
                spacing: 8
                MoveCardStatus { status: ({ state: "success", text: "Applied" }) }
                MoveCardStatus { status: ({ state: "success", text: "Callback already ran for this answer" }) }
                MoveCardStatus { status: ({ state: "error", text: "HTTP callback request failed with status 500: boom" }) }
                MoveCardStatus { status: ({ state: "", text: "" }) }
            }
        }
    }

    function moveOf(blocks, extra) {
        const move = { id: "m1", agentId: "research-helper", title: "Tidy the release notes",
                       lede: "Three notes repeat each other.", context: "Found while reading the changelog.",
                       status: "pending", createdAt: created, blocks: JSON.stringify(blocks) }
        return Object.assign(move, extra || {})
    }

    function show(blocks, extra) {
        const host = createTemporaryObject(cardHost, testCase, { move: moveOf(blocks, extra) })
        verify(host)
        host.card.header.texts.now = now
        waitForRendering(host)
        return host
    }

    function slotOf(card, id) {
        return findIn(card.blockColumn, function(item) { return item.blockId === id && item.view !== undefined })
    }

    function findIn(item, test) {
        if (test(item))
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findIn(item.children[i], test)
            if (found)
                return found
        }
        return null
    }

    function named(item, name) {
        return findIn(item, function(i) { return i.objectName === name })
    }

    readonly property var pendingBlocks: [
        { type: "choice", id: "ship", question: "Release now?", options: ["Ship it", "Wait a day"], default_option: 0 },
        { type: "multi_choice", id: "notes", question: "Which notes go?", options: ["Intro", "Fixes, minor", "Thanks"] },
        { type: "toggle", id: "tag", question: "Tag the release", default_value: true }
    ]

    readonly property var inputBlocks: [
        { type: "numeric", id: "size", question: "How many?", min: 0, max: 10 },
        { type: "numeric", id: "free", question: "Any number" },
        { type: "freeform", id: "why", question: "Why?", placeholder: "A reason" },
        { type: "section", id: "more", label: "More options", collapsible: true,
          children: [{ type: "toggle", id: "inner", question: "Inner switch" }] },
        { type: "section", id: "closed", label: "Closed section", collapsible: true, collapsed: true,
          children: [{ type: "freeform", id: "hidden", question: "Hidden" }] },
        { type: "section", id: "cond", label: "Only when waiting", condition: { block_id: "ship", operator: "eq", value: "Wait a day" },
          children: [] }
    ]

    readonly property var madeBlocks: [
        { type: "text", id: "note", content: "The notes were merged on **Tuesday**." },
        pendingBlocks[0]
    ]

    function test_goldens_data() {
        return [
            { tag: "pending_dark", dark: true, blocks: pendingBlocks, extra: { response: { notes: "Fixes, minor,Intro" } } },
            { tag: "pending_light", dark: false, blocks: pendingBlocks, extra: { response: { notes: "Fixes, minor,Intro" } } },
            { tag: "inputs_dark", dark: true, blocks: inputBlocks, extra: { response: { size: "7.6", free: "2.5", why: "It reads better." } } },
            { tag: "inputs_light", dark: false, blocks: inputBlocks, extra: { response: { size: "7.6", free: "2.5", why: "It reads better." } } },
            { tag: "made_dark", dark: true, blocks: madeBlocks, extra: { status: "made", agentId: "claude", response: { ship: "Wait a day" } } },
            { tag: "made_light", dark: false, blocks: madeBlocks, extra: { status: "made", agentId: "claude", response: { ship: "Wait a day" } } }
        ]
    }

    function test_goldens(data) {
        const host = show(data.blocks, data.extra)
        host.dark = data.dark
        waitForRendering(host)
        compare(Golden.compare(host, "card_" + data.tag), "")
    }

    function test_status_lines_data() {
        return [{ tag: "dark", dark: true }, { tag: "light", dark: false }]
    }

    function test_status_lines(data) {
        const host = createTemporaryObject(statusHost, testCase, { dark: data.dark })
        waitForRendering(host)
        compare(Golden.compare(host, "status_" + data.tag), "")
    }

    function test_made_move_has_no_controls() {
        const host = show(pendingBlocks.slice(0, 1), { status: "made" })
        compare(host.card.controls, null)
        const pending = show(pendingBlocks.slice(0, 1))
        verify(pending.card.controls !== null)
    }

    function test_display_blocks_come_from_the_renderer() {
        const host = show(madeBlocks)
        const note = slotOf(host.card, "note")
        verify(note.view.view !== null)
        verify(note.height > 0)
        compare(note.view.choice.view, "TextBlockView")
    }

    function test_make_it_so_hands_over_what_was_written() {
        const host = show(pendingBlocks.concat([{ type: "ranking", id: "order", question: "Order", items: ["a", "b"] }]))
        const spy = createTemporaryObject(signalSpyComponent, testCase, { target: host.card, signalName: "makeItSo" })
        const notes = slotOf(host.card, "notes").view.answer
        mouseClick(named(notes, "option2"))
        mouseClick(named(notes, "option1"))
        mouseClick(host.card.controls.button)
        compare(spy.count, 1)
        // The choice's default was stored when shown; the untouched toggle's default is only shown,
        // and a ranking never is.
        compare(spy.signalArguments[0][0], { ship: "Ship it", notes: "Fixes, minor,Thanks" })
        const dismissed = createTemporaryObject(signalSpyComponent, testCase, { target: host.card, signalName: "dismiss" })
        mouseClick(host.card.header.dismissButton)
        compare(dismissed.count, 1)
    }

    function test_multi_choice_rows() {
        const host = show(pendingBlocks)
        const notes = slotOf(host.card, "notes").view.answer
        const row = named(notes, "option0")
        compare(named(row, "mark").name, "square")
        mouseClick(row)
        compare(named(row, "mark").name, "checkmark.square.fill")
        compare(host.card.cardState.responses.notes, "Intro")
        mouseClick(row)
        compare(named(row, "mark").name, "square")
        compare(host.card.cardState.responses.notes, "")
    }

    function test_numeric_forms_data() {
        return [
            { tag: "both bounds", min: 0, max: 10, slider: true, labels: ["0", "0", "10"] },
            { tag: "value outside", min: 1, max: 5, slider: true, labels: ["1", "0", "5"] },
            { tag: "only min", min: 3, slider: false },
            { tag: "only max", max: 3, slider: false },
            { tag: "min above max", min: 5, max: 1, slider: false },
            { tag: "neither", slider: false }
        ]
    }

    function test_numeric_forms(data) {
        const block = { type: "numeric", id: "n", question: "How many?" }
        if (data.min !== undefined) block.min = data.min
        if (data.max !== undefined) block.max = data.max
        const host = show([block])
        const view = slotOf(host.card, "n").view.answer
        compare(view.bounded, data.slider)
        compare(view.slider.visible, data.slider)
        compare(named(view, "fieldBox").visible, !data.slider)
        if (data.slider) {
            compare([named(view, "minLabel").text, named(view, "valueLabel").text, named(view, "maxLabel").text], data.labels)
        } else {
            compare(view.field.text, "0")
        }
    }

    function test_number_field_commits_on_return() {
        const host = show([{ type: "numeric", id: "n", question: "How many?" }])
        const view = slotOf(host.card, "n").view.answer
        view.field.forceActiveFocus()
        view.field.selectAll()
        keyClick(Qt.Key_7)
        compare(host.card.cardState.responses.n, undefined)
        keyClick(Qt.Key_Return)
        compare(host.card.cardState.responses.n, "7.0")
    }

    function test_slider_shows_whole_value_and_stores_all() {
        const host = show([{ type: "numeric", id: "n", question: "How many?", min: 0, max: 10 }])
        host.card.cardState.writeNumber("n", 7.6, true)
        const view = slotOf(host.card, "n").view.answer
        compare(named(view, "valueLabel").text, "8")
        compare(host.card.cardState.responses.n, "7.6")
    }

    function test_sections_collapse_and_follow_conditions() {
        const host = show([pendingBlocks[0], inputBlocks[4], inputBlocks[5]])
        const closed = slotOf(host.card, "closed").view
        compare(named(closed, "chevron").name, "chevron.right")
        compare(slotOf(host.card, "hidden"), null)
        mouseClick(named(closed, "sectionHeader"))
        compare(named(closed, "chevron").name, "chevron.down")
        // The opened section's blocks are rows the list builds on its next layout.
        tryVerify(function() { return slotOf(host.card, "hidden") !== null })

        const cond = slotOf(host.card, "cond")
        compare(cond.height, 0)
        const ship = slotOf(host.card, "ship").view.answer
        mouseClick(named(ship, "option1"))
        verify(cond.height > 0)
        mouseClick(named(ship, "option0"))
        compare(cond.height, 0)
    }

    function longBlocks() {
        const blocks = [
            { type: "freeform", id: "first", question: "First?" },
            { type: "toggle", id: "flip", question: "Flip", default_value: false },
            { type: "diff", id: "change", before: "old line", after: "new line" },
            { type: "section", id: "fold", label: "Fold", collapsible: true,
              children: [{ type: "text", id: "folded", content: "Inside" }] }
        ]
        for (let i = 0; i < 40; ++i)
            blocks.push({ type: "choice", id: "c" + i, question: "Pick " + i, options: ["a", "b"] })
        return blocks
    }

    function showShort(blocks) {
        const host = createTemporaryObject(shortHost, testCase, { move: moveOf(blocks) })
        verify(host)
        waitForRendering(host)
        return host
    }

    function scrollTo(host, y) {
        host.card.scroller.contentY = y
        waitForRendering(host)
    }

    function test_only_rows_in_sight_are_built_and_state_survives_scrolling_away() {
        const host = showShort(longBlocks())
        const card = host.card
        // 40 choices, 4 blocks above them and the folded text: 45 rows, a few of them built.
        compare(card.cardState.rows.count, 45)
        compare(slotOf(card, "c39"), null)

        const first = slotOf(card, "first").view.answer
        mouseClick(first.field)
        verify(first.field.activeFocus)
        keyClick(Qt.Key_O)
        keyClick(Qt.Key_K)
        mouseClick(named(slotOf(card, "flip").view.answer, "switch"))
        const diff = slotOf(card, "change").view.view
        mouseClick(named(diff, "segmentBefore"))
        verify(diff.showBefore)
        mouseClick(named(slotOf(card, "fold").view, "sectionHeader"))
        compare(card.cardState.rows.count, 44)

        // Far down the rows above are gone, except the one typed in, which keeps its focus.
        scrollTo(host, card.scroller.contentHeight)
        scrollTo(host, card.scroller.originY + card.scroller.contentHeight - card.scroller.height)
        tryVerify(function() { return slotOf(card, "c39") !== null })
        compare(slotOf(card, "flip"), null)
        verify(first.field.activeFocus)
        keyClick(Qt.Key_A)
        compare(card.cardState.responses.first, "oka")
        mouseClick(named(slotOf(card, "c39").view.answer, "option1"))

        // Back at the top, the rows are built again as they were left.
        scrollTo(host, card.scroller.originY)
        tryVerify(function() { return slotOf(card, "flip") !== null })
        compare(slotOf(card, "first").view.answer.field.text, "oka")
        verify(named(slotOf(card, "flip").view.answer, "switch").checked)
        verify(slotOf(card, "change").view.view.showBefore)
        compare(named(slotOf(card, "fold").view, "chevron").name, "chevron.right")
        compare(slotOf(card, "folded"), null)
        compare(card.cardState.responses.c39, "b")
    }

    readonly property var immediate: ({ mode: "immediate", callback: { type: "http", url: "http://127.0.0.1:9/" } })

    // No core runs here, so a callback that starts ends in an error line; what is checked is when
    // it starts.
    function test_typed_text_is_sent_when_the_field_loses_focus() {
        const host = show([{ type: "freeform", id: "why", question: "Why?", on_response: immediate },
                           { type: "numeric", id: "n", question: "How many?", on_response: immediate }])
        tryVerify(function() { return host.card.cardState.armed })
        const why = slotOf(host.card, "why").view.answer
        why.field.forceActiveFocus()
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        compare(host.card.cardState.responses.why, "hi")
        compare(host.card.cardState.status("why").state, "")
        slotOf(host.card, "n").view.answer.field.forceActiveFocus()
        verify(host.card.cardState.status("why").state !== "")
    }

    function test_a_default_drawn_later_is_sent_and_one_drawn_at_once_is_not() {
        const choice = { type: "choice", id: "c", question: "Which?", options: ["a", "b"], default_option: 1, on_response: immediate }
        const later = Object.assign({}, choice, { id: "later" })
        const host = show([choice, { type: "section", id: "s", label: "More", collapsible: true, collapsed: true, children: [later] }])
        tryVerify(function() { return host.card.cardState.armed })
        compare(host.card.cardState.responses.c, "b")
        compare(host.card.cardState.status("c").state, "")
        mouseClick(named(slotOf(host.card, "s").view, "sectionHeader"))
        compare(host.card.cardState.responses.later, "b")
        verify(host.card.cardState.status("later").state !== "")
    }

    function test_a_slider_sends_when_let_go() {
        const host = show([{ type: "numeric", id: "n", question: "How many?", min: 0, max: 10, on_response: immediate }])
        tryVerify(function() { return host.card.cardState.armed })
        const slider = slotOf(host.card, "n").view.answer.slider
        mousePress(slider, 10, slider.height / 2)
        mouseMove(slider, slider.width / 2, slider.height / 2)
        mouseMove(slider, slider.width * 0.7, slider.height / 2)
        verify(host.card.cardState.responses.n !== undefined)
        compare(host.card.cardState.status("n").state, "")
        mouseRelease(slider, slider.width * 0.7, slider.height / 2)
        verify(host.card.cardState.status("n").state !== "")
    }

    function test_hover_colours() {
        const host = show(pendingBlocks.slice(0, 1))
        const dismiss = host.card.header.dismissButton
        compare(dismiss.color, Qt.rgba(0, 0, 0, 0))
        mouseMove(dismiss, 10, 10)
        tryVerify(function() { return dismiss.hovered })
        compare(dismiss.color.a.toFixed(2), "0.50")
        const button = host.card.controls.button
        mouseMove(button, 10, 10)
        tryVerify(function() { return button.hovered })
        compare(button.color.a.toFixed(2), "0.90")
    }

    function test_header_texts() {
        const host = show(pendingBlocks.slice(0, 1))
        compare(named(host.card.header, "age").text, "5 min. ago")
        compare(named(host.card.header, "agentIcon").name, "cpu")
        compare(named(host.card.header, "agentName").text, "Research Helper")
    }

    property Component signalSpyComponent: SignalSpy {}
}
