import QtQuick
import QtTest
import Kivo
import KivoTest

// The timeline strip at a pinned time (Monday 31 March 2025, noon, Berlin): its nodes and cards,
// clicks, the scroll to today, and goldens of the strip and the corner tile in both appearances.
TestCase {
    id: testCase
    name: "Timeline"
    width: 900
    height: 640
    when: windowShown
    visible: true

    function utc(text) { return new Date(text) }
    function move(id, title, lede, created, status, blocks, response) {
        return { id: id, title: title, lede: lede, createdAt: utc(created), status: status,
                 blocks: blocks || "[]", response: response }
    }
    function entry(id, title, type, preview, at) {
        return { id: id, title: title, entryType: type, preview: preview, timestamp: utc(at) }
    }
    readonly property string twoBlocks: '[{"type":"text","id":"b1","content":"a"},{"type":"text","id":"b2","content":"b"}]'
    // Yesterday (the 30th) two made moves; the 29th four entries; today one pending move.
    function load(strip) {
        strip.pin(utc("2025-03-31T10:00:00Z"), "Europe/Berlin", "en_US")
        strip.setInputs(
            [move("m1", "Book the venue", "Hall B, **two days**", "2025-03-30T07:00:00Z", "made", twoBlocks),
             move("m2", "Send the invites", "To the whole team", "2025-03-30T13:30:00Z", "made")],
            [move("p1", "Review the launch plan", "# Launch\nCheck the [checklist](https://example.test) and the dates before Friday",
                  "2025-03-31T07:30:00Z", "pending", twoBlocks, { b1: "ok" })],
            [entry("e1", "Chose the vendor", "decision", "Went with the **cheaper** one", "2025-03-29T08:00:00Z"),
             entry("e2", "", "note", "Call the printer about paper stock", "2025-03-29T10:00:00Z"),
             entry("e3", "Budget is tight", "issue", "Ten percent over", "2025-03-29T12:00:00Z"),
             entry("e4", "Weekly numbers", "update", "Signups up", "2025-03-29T15:00:00Z")])
    }

    Rectangle {
        id: scene
        width: 880
        height: 500
        color: Appearance.kivo.backgroundDark
        TimelineView {
            id: view
            anchors.fill: parent
            Component.onCompleted: testCase.load(strip)
        }
    }

    Rectangle {
        id: tileScene
        y: 510
        width: 170
        height: 110
        color: Appearance.kivo.backgroundDark
        TimelineMiniView { x: 15; y: 15 }
    }

    Component {
        id: viewComponent
        TimelineView { width: 400; height: 300 }
    }

    QtObject {
        id: failingStore
        property bool showError: false
        property string error: ""
    }
    Component {
        id: fullComponent
        TimelineFullView { width: 500; height: 300; live: false; moveService: failingStore }
    }

    SignalSpy { id: picks; target: view.strip; signalName: "picked" }

    function nodeNamed(id) {
        const flick = view.flickable.contentItem
        for (let i = 0; i < flick.children.length; ++i) {
            const child = flick.children[i]
            if (child.nodeId === id)
                return child
        }
        return null
    }

    function init() {
        scene.Appearance.forced = Appearance.Dark
        tileScene.Appearance.forced = Appearance.Dark
        view.strip.selectedId = ""
        mouseMove(testCase, 0, testCase.height - 1)
        HUDState.activeWidgetId = "timeline"
    }

    function test_nodes() {
        tryCompare(view.strip, "count", 3)
        const pending = nodeNamed("future-move-p1")
        const made = nodeNamed("past-made-move-1743289200")
        const entries = nodeNamed("past-entry-1743202800")
        verify(pending && made && entries)
        // Cards hang 60 from the axis: above it for a pending move, below it for a stack.
        const axis = view.axisY
        const pendingColumn = findChild(pending, "column")
        compare(pending.mapToItem(view, 0, pendingColumn.y + pendingColumn.height).y, axis - 60)
        const entryColumn = findChild(entries, "column")
        compare(entries.mapToItem(view, 0, entryColumn.y).y, axis + 60)
        // The newest three entries fan at (0, 0), (6, 5) and (12, 10); one more is counted.
        compare(findChild(entries, "card0").x, 0)
        compare(findChild(entries, "card1").x, 6)
        compare(findChild(entries, "card1").y, 5)
        compare(findChild(entries, "card2").x, 12)
        compare(findChild(entries, "card2").y, 10)
        const hidden = findChild(entries, "hiddenLine")
        verify(hidden.visible)
        compare(hidden.text, "+1 more")
        compare(hidden.topPadding, 10)
        verify(!findChild(made, "hiddenLine").visible)
        compare(findChild(made, "card1").x, 6)
        verify(!findChild(made, "card2"))
        // Captions and colours: the made stack is green, the pending move and its dot accent.
        compare(findChild(pending, "caption").text, "Today")
        compare(findChild(made, "caption").text, "Mar 30")
        compare(findChild(made, "dot").color, scene.Appearance.kivo.success)
        compare(findChild(pending, "dot").color, scene.Appearance.kivo.accent)
        compare(findChild(entries, "dot").color, scene.Appearance.kivo.info)
        // Nodes report their rendered width and pack around it.
        compare(view.strip.contentWidth > 0, true)
        compare(made.width, findChild(made, "column").implicitWidth)
    }

    function test_clicks() {
        tryCompare(view.strip, "count", 3)
        picks.clear()
        const entries = nodeNamed("past-entry-1743202800")
        const shell = findChild(entries, "card2")
        mouseClick(shell, shell.width - 3, shell.height - 3)
        compare(picks.count, 1)
        compare(picks.signalArguments[0][0], "entry")
        compare(picks.signalArguments[0][1], "e4", "a shell opens the node's newest item")
        const pendingCard = findChild(nodeNamed("future-move-p1"), "card0")
        mouseClick(pendingCard)
        compare(picks.signalArguments[1][0], "pending")
        compare(picks.signalArguments[1][1], "p1")
        const madeCard = findChild(nodeNamed("past-made-move-1743289200"), "card0")
        mouseClick(madeCard)
        compare(picks.signalArguments[2][0], "resolved")
        compare(picks.signalArguments[2][1], "m2")
    }

    // Once per view: the first showing centres today; showing again does not; a new view does.
    function test_scrollsToTodayOncePerView() {
        const v = createTemporaryObject(viewComponent, testCase)
        load(v.strip)
        tryCompare(v.strip, "initialCenterRequest", 1)
        const today = v.todayContentX()
        verify(today > 0)
        fuzzyCompare(v.flickable.contentX, today, 1)
        v.flickable.contentX = 0
        v.visible = false
        v.visible = true
        wait(0)
        compare(v.strip.initialCenterRequest, 1)
        compare(v.flickable.contentX, 0)
        const again = createTemporaryObject(viewComponent, testCase)
        load(again.strip)
        tryCompare(again.strip, "initialCenterRequest", 1)
        fuzzyCompare(again.flickable.contentX, today, 1)
    }

    // Data that lands after the scroll to today (the entries load in the background) grows the
    // past; the today line keeps its place on screen. A wheel turned up scrolls towards the past.
    function test_lateDataKeepsTodayInPlaceAndTheWheelScrolls() {
        const v = createTemporaryObject(viewComponent, testCase)
        v.strip.pin(utc("2025-03-31T10:00:00Z"), "Europe/Berlin", "en_US")
        tryCompare(v.strip, "initialCenterRequest", 1)
        compare(v.strip.todayX - v.flickable.contentX, 200)
        load(v.strip)
        verify(v.strip.todayX > 400)
        fuzzyCompare(v.strip.todayX - v.flickable.contentX, 200, 1)
        const before = v.flickable.contentX
        mouseWheel(v, 200, 150, 0, 120)
        fuzzyCompare(v.flickable.contentX, before - 120, 1)
        mouseWheel(v, 200, 150, 0, -120)
        fuzzyCompare(v.flickable.contentX, before, 1)
    }

    // Moves that leave the lists (answered, put on hold, deleted) leave the strip: its node views are
    // exactly the strip's rows, however many go and whichever they are.
    function test_movesThatLeaveTheListsLeaveTheStrip_data() {
        return [{ tag: "the last", kept: ["p1"] }, { tag: "the first", kept: ["p2"] },
                { tag: "both", kept: [] }]
    }
    function test_movesThatLeaveTheListsLeaveTheStrip(data) {
        const v = createTemporaryObject(viewComponent, testCase, { width: 880 })
        v.strip.pin(utc("2025-03-31T10:00:00Z"), "Europe/Berlin", "en_US")
        const made = [move("m1", "Book the venue", "Hall B", "2025-03-31T07:00:00Z", "made", twoBlocks)]
        const pending = {
            p1: move("p1", "Review the plan", "Before Friday", "2025-03-31T08:00:00Z", "pending", twoBlocks),
            p2: move("p2", "Send the invites", "To the team", "2025-03-31T08:10:00Z", "pending", twoBlocks)
        }
        v.strip.setInputs(made, [pending.p1, pending.p2], [])
        tryCompare(v.strip, "count", 3)
        v.strip.setInputs(made, data.kept.map(function(id) { return pending[id] }), [])
        waitForRendering(v)
        const shown = []
        const content = v.flickable.contentItem
        for (let i = 0; i < content.children.length; ++i)
            if (content.children[i].nodeId !== undefined)
                shown.push(content.children[i].nodeId)
        const expected = data.kept.map(function(id) { return "future-move-" + id })
        expected.push("future-made-move-1743372000")
        compare(shown.sort(), expected.sort())
        compare(v.strip.count, expected.length)
    }

    // The window opens at one size and grows to its full one after the first centring: the today
    // line keeps its share of the view, with or without history on its left.
    function test_aResizedViewKeepsTodayAtItsShareOfTheWidth_data() {
        return [{ tag: "pending moves only", loaded: false }, { tag: "history", loaded: true }]
    }
    function test_aResizedViewKeepsTodayAtItsShareOfTheWidth(data) {
        const v = createTemporaryObject(viewComponent, testCase)
        if (data.loaded) {
            load(v.strip)
        } else {
            v.strip.pin(utc("2025-03-31T10:00:00Z"), "Europe/Berlin", "en_US")
            v.strip.setInputs([], ["p1", "p2", "p3", "p4"].map(function(id, i) {
                return move(id, "Move " + id, "Soon", "2025-03-31T0" + (6 + i) + ":00:00Z", "pending", twoBlocks)
            }), [])
        }
        tryCompare(v.strip, "initialCenterRequest", 1)
        fuzzyCompare(v.strip.todayX - v.flickable.contentX, 200, 1)
        v.width = 800
        fuzzyCompare(v.strip.todayX - v.flickable.contentX, 400, 1)
        v.width = 600
        fuzzyCompare(v.strip.todayX - v.flickable.contentX, 300, 1)
        // Centred while it had no width yet, as when the window is laid out after the first turn.
        v.width = 0
        v.scrollToToday(false)
        v.width = 800
        fuzzyCompare(v.strip.todayX - v.flickable.contentX, 400, 1)
    }

    // The centre view shows the move store's error under "Error"; "OK" clears it.
    function test_errorAlert() {
        const full = createTemporaryObject(fullComponent, testCase)
        const alert = findChild(full, "errorAlert")
        verify(!alert.visible)
        failingStore.error = "The core is not running"
        failingStore.showError = true
        verify(alert.visible)
        compare(findChild(full, "errorMessage").text, "The core is not running")
        mouseClick(findChild(full, "okButton"))
        compare(failingStore.showError, false)
        verify(!alert.visible)
        compare(full.view.strip.count, 0, "no data without the services")
    }

    // "recenter" scrolls only while the timeline is the active widget.
    function test_recenterOnlyWhileActive() {
        const v = createTemporaryObject(viewComponent, testCase)
        load(v.strip)
        tryCompare(v.strip, "initialCenterRequest", 1)
        const today = v.todayContentX()
        v.flickable.contentX = 0
        HUDState.activeWidgetId = "actions"
        NotificationCenter.post("recenter")
        wait(400)
        compare(v.flickable.contentX, 0)
        HUDState.activeWidgetId = "timeline"
        NotificationCenter.post("recenter")
        tryCompare(v.flickable, "contentX", today)
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }

    // The strip scrolled to show every node, with an entry selected (e3) and the made stack hovered;
    // the corner tile before any picture of the strip was taken.
    function test_goldens(data) {
        scene.Appearance.forced = data.mode
        tileScene.Appearance.forced = data.mode
        tryCompare(view.strip, "count", 3)
        tryCompare(view.strip, "initialCenterRequest", 1)
        view.flickable.contentX = nodeNamed("past-entry-1743202800").x - 12
        view.strip.selectedId = "e3"
        const made = nodeNamed("past-made-move-1743289200")
        const card = findChild(made, "card0")
        mouseMove(card, card.width / 2, card.height / 2)
        tryCompare(made, "hovered", true)
        waitForRendering(scene)
        compare(Golden.compare(scene, "strip_" + data.tag), "")
        compare(Golden.compare(tileScene, "mini_" + data.tag), "")
    }
}
