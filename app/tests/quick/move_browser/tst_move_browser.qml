import QtQuick
import QtTest
import Kivo
import KivoTest

// The move browser as the overlay shows it: the stack, the detail panel with recorded answers in
// place of the controls, the pager, the close button, the empty stack; both appearances.
TestCase {
    id: testCase
    name: "MoveBrowser"
    width: 680
    height: 480
    when: windowShown
    visible: true

    // Stands for the overlay: holds what the browser shows, records the moves it is told about and
    // the closes.
    component FakeOverlay: QtObject {
        property var content: ({})
        property var selected: []
        property int dismissed: 0
        function selectMove(move) { selected = selected.concat([move.id]) }
        function dismiss() { dismissed += 1 }
    }

    readonly property var stack: [
        {
            id: "release", title: "  Ship the release  ", agentId: "release-captain", status: "made",
            lede: "Two fixes are ready; the notes need one more line.",
            createdAt: new Date(Date.UTC(2025, 2, 5, 14, 0)), madeAt: new Date(Date.UTC(2025, 2, 5, 14, 30)),
            response: {"when": "Tonight", "who": "[\"Ana\", \"Bo\"]", "notify": "YES", "ok": "true", "more": "yes"},
            blocks: JSON.stringify([
                {type: "text", id: "t", content: "The **build** is green."},
                {type: "choice", id: "when", question: "When?", options: ["Now", "Tonight"]},
                {type: "multi_choice", id: "who", question: "Who signs off?", options: ["Ana", "Bo", "Cy"]},
                {type: "toggle", id: "notify", question: "Notify the team"},
                {type: "section", id: "s", label: "Follow-up", condition: {block_id: "more", operator: "eq", value: "yes"},
                 children: [{type: "freeform", id: "why", question: "Anything else?"},
                            {type: "location", id: "l", lat: 52.52, lng: 13.405, label: "Berlin office"}]},
                {type: "section", id: "h", label: "Hidden", condition: {block_id: "more", operator: "eq", value: "no"},
                 children: [{type: "text", id: "x", content: "never"}]},
                {type: "confirmation", id: "ok", message: "Tag it?"}
            ])
        },
        {
            id: "older", title: " ", status: "made",
            createdAt: new Date(Date.UTC(2025, 2, 5, 9, 0)), madeAt: new Date(Date.UTC(2025, 2, 5, 9, 5)),
            blocks: JSON.stringify([{type: "choice", id: "c", question: "Pick", options: ["a"]}])
        },
        {
            id: "pending", title: "Pending one", status: "pending",
            createdAt: new Date(Date.UTC(2025, 2, 5, 11, 0)), blocks: "[]"
        }
    ]

    Component { id: overlayComponent; FakeOverlay {} }
    Component {
        id: browserComponent
        Rectangle {
            id: frame
            property bool dark: true
            property alias view: view
            property alias overlay: view.overlay
            Appearance.forced: dark ? Appearance.Dark : Appearance.Light
            width: 640
            height: 460
            color: Appearance.kivo.graphBackground
            MoveDetailBrowser {
                id: view
                anchors.fill: parent
            }
        }
    }

    function show(moves, initialMoveId, dark) {
        const overlay = createTemporaryObject(overlayComponent, testCase,
            {content: {moves: moves, initialMoveId: initialMoveId === undefined ? null : initialMoveId}})
        const frame = createTemporaryObject(browserComponent, testCase,
            {dark: dark === undefined ? true : dark, overlay: overlay})
        waitForRendering(frame)
        return frame
    }

    function test_a_goldens() {
        for (const dark of [true, false]) {
            const frame = show(stack, "release", dark)
            compare(Golden.compare(frame, dark ? "browser_dark" : "browser_light"), "")
        }
    }

    function test_b_lower_blocks_golden() {
        const frame = show(stack, "release")
        // The list builds its lower rows as they come into sight, and then knows where it ends.
        const scroller = findChild(frame.view, "scroller")
        scroller.positionViewAtEnd()
        waitForRendering(frame)
        scroller.contentY = scroller.originY + scroller.contentHeight - scroller.height
        waitForRendering(frame)
        compare(Golden.compare(frame, "browser_scrolled_dark"), "")
    }

    function test_empty_stack_golden() {
        const frame = show([], "x")
        compare(findChild(frame.view, "position").text, "0 of 0")
        compare(findChild(frame.view, "previous").opacity, 0)
        compare(findChild(frame.view, "next").opacity, 0)
        compare(frame.overlay.selected, [])
        compare(Golden.compare(frame, "browser_empty_dark"), "")
    }

    function test_rows_pager_reports_and_close() {
        const frame = show(stack, "older")
        const overlay = frame.overlay
        // Sorted: release (14:30), pending (11:00), older (9:05); the reset moved to 2, so twice.
        compare(overlay.selected, ["older", "older"])
        compare(findChild(frame.view, "position").text, "3 of 3")
        compare(findChild(frame.view, "title").text, "Untitled Move")
        compare(findChild(frame.view, "next").opacity, 0)
        mouseClick(findChild(frame.view, "next"))
        mouseClick(findChild(frame.view, "next"))
        compare(overlay.selected.length, 2)
        mouseClick(findChild(frame.view, "previous"))
        compare(findChild(frame.view, "position").text, "2 of 3")
        // The first row, under the heading (the rows are made anew on each change: let them be laid out).
        waitForRendering(frame.view)
        mouseClick(frame.view, 100, 70)
        compare(findChild(frame.view, "position").text, "1 of 3")
        compare(findChild(frame.view, "title").text, "Ship the release")
        compare(findChild(frame.view, "agent").text, "Release Captain")
        compare(overlay.selected, ["older", "older", "pending", "release"])
        mouseClick(findChild(frame.view, "close"))
        compare(overlay.dismissed, 1)
    }

    // A stack taller than the window: the sidebar builds the rows in sight, scrolls to the others,
    // and a row far down selects its move.
    function test_a_long_stack_builds_the_rows_in_sight() {
        const moves = []
        for (let i = 0; i < 200; ++i)
            moves.push({ id: "m" + i, title: "Move " + i, status: "pending", blocks: "[]",
                         createdAt: new Date(Date.UTC(2025, 2, 5, 9, 0) + i * 60000) })
        const frame = show(moves, null)
        const rows = findChild(frame.view, "rows")
        compare(rows.count, 200)
        // Newest first: the last move made heads the stack.
        compare(findChild(frame.view, "title").text, "Move 199")
        verify(findChild(rows, "row0") !== null)
        compare(findChild(rows, "row150"), null)
        rows.positionViewAtEnd()
        waitForRendering(frame)
        const last = findChild(rows, "row199")
        verify(last !== null)
        mouseClick(last)
        compare(findChild(frame.view, "position").text, "200 of 200")
        compare(findChild(frame.view, "title").text, "Move 0")
        compare(frame.overlay.selected[frame.overlay.selected.length - 1], "m0")
    }

    // The browser follows its overlay's content; another kind of content leaves it as it was.
    function test_the_overlays_new_content_is_followed() {
        const frame = show(stack, "release")
        compare(findChild(frame.view, "position").text, "1 of 3")
        frame.overlay.content = {moves: stack.slice(1), initialMoveId: null}
        compare(findChild(frame.view, "position").text, "1 of 2")
        compare(findChild(frame.view, "title").text, "Pending one")
        frame.overlay.content = {node: "n1"}
        compare(findChild(frame.view, "position").text, "1 of 2")
    }
}
