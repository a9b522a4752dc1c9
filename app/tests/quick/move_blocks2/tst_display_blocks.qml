import QtQuick
import QtTest
import Kivo
import KivoTest

// The display-only blocks in both appearances, at a pinned clock, zone and locale.
TestCase {
    id: testCase
    name: "DisplayBlocks"
    width: 640
    height: 900
    when: windowShown
    visible: true

    // 4 March 2025, 12:00 UTC (7:00 in New York).
    readonly property date noon: new Date(Date.UTC(2025, 2, 4, 12, 0, 0))

    component Board: Rectangle {
        property bool dark: true
        default property alias content: column.data
        Appearance.forced: dark ? Appearance.Dark : Appearance.Light
        width: 300
        height: column.implicitHeight + 20
        color: Appearance.kivo.graphBackground
        Column {
            id: column
            x: 10
            y: 10
            width: 280
            spacing: 10
        }
    }

    component SignalBoard: Board {
        AlertBlockView { message: "Disk usage is at 91% on the build machine."; severity: "info" }
        AlertBlockView { message: "Deploy failed."; severity: "critical" }
        AlertBlockView { message: "No severity named: the message runs over two lines to show the symbol staying at the top." }
        WarningBlockView { message: "This migration cannot be undone." }
        UrgencyBlockView { level: "low" }
        UrgencyBlockView { level: "medium"; message: "Review before Friday" }
        UrgencyBlockView { level: "high"; message: "Blocks the release" }
        UrgencyBlockView { level: "critical"; message: "Production is down" }
        UnknownBlockView { type: "poll" }
    }

    component ProgressBoard: Board {
        property alias counted: counted
        property alias timeline: timeline
        ProgressBlockView { id: counted; value: 12.7; max: 40.9; label: "Files migrated" }
        ProgressBlockView { value: 150; max: 100; label: "Tests passing" }
        ProgressBlockView { value: 0.4 }
        ProgressBlockView { value: NaN; max: 10; label: "Unmeasured" }
        TimelineBlockView {
            id: timeline
            events: [
                {id: "a", timestamp: "2025-03-01", label: "Plan agreed", description: "Scope fixed with the team."},
                {timestamp: "Q2", label: "Build"},
                {id: "c", timestamp: "Friday", label: "Ship"}
            ]
        }
    }

    component CardBoard: Board {
        property alias missing: missing
        property alias file: file
        FilePathBlockView { id: file; path: "/Users/me/project/main.py" }
        FilePathBlockView { path: "/tmp/report.JSON"; exists: true }
        FilePathBlockView { id: missing; path: "notes.md"; exists: false }
        URLBlockView {
            href: "https://example.com/guides/a-rather-long-path/that-will-not-fit-on-one-line"
            label: "Deployment guide"
            description: "How the release train runs, step by step, with the checks each stage needs before the next one starts."
        }
        URLBlockView { href: "https://example.com" }
    }

    component MomentBoard: Board {
        property alias labelled: labelled
        property alias plain: plain
        property alias counting: counting
        property alias expired: expired
        DatetimeBlockView { id: labelled; iso: "2025-03-04T15:30:00Z"; label: "Design review" }
        DatetimeBlockView { id: plain; iso: "2025-03-09T09:00:00-05:00" }
        ExpirationBlockView { id: counting; expiresAt: "2025-03-04T14:05:03Z"; message: "Answer before the window closes" }
        ExpirationBlockView { id: expired; expiresAt: "2025-03-04T11:59:59Z" }
    }

    Component { id: signalBoardComponent; SignalBoard {} }
    Component { id: progressBoardComponent; ProgressBoard {} }
    Component { id: cardBoardComponent; CardBoard {} }
    Component { id: momentBoardComponent; MomentBoard {} }

    function initTestCase() {
        DisplayBlocks.pinnedNow = noon
        DisplayBlocks.zoneId = "America/New_York"
        DisplayBlocks.localeName = "en_US"
    }

    function cleanupTestCase() {
        DisplayBlocks.zoneId = ""
        DisplayBlocks.localeName = ""
    }

    function init() {
        DisplayBlocks.pinnedNow = noon
    }

    function findNamed(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }

    function showBoard(component, dark) {
        const board = createTemporaryObject(component, testCase, {dark: dark})
        waitForRendering(board)
        return board
    }

    function sameColor(actual, expected, what) {
        const a = Qt.color(actual)
        const e = Qt.color(expected)
        verify(Math.abs(a.r - e.r) < 0.005 && Math.abs(a.g - e.g) < 0.005 && Math.abs(a.b - e.b) < 0.005
               && Math.abs(a.a - e.a) < 0.005, what + ": " + actual + " is not " + expected)
    }

    function test_goldens_data() {
        const rows = []
        for (const [name, component] of [["signals", signalBoardComponent], ["progress", progressBoardComponent],
                                         ["cards", cardBoardComponent], ["moments", momentBoardComponent]]) {
            for (const dark of [true, false]) {
                rows.push({tag: name + (dark ? "_dark" : "_light"), component: component, dark: dark})
            }
        }
        return rows
    }

    function test_goldens(data) {
        const board = showBoard(data.component, data.dark)
        compare(Golden.compare(board, data.tag), "")
    }

    function test_alert_and_urgency_looks() {
        const board = showBoard(signalBoardComponent, true)
        const column = board.children[0]
        const expected = [["info.circle.fill", board.Appearance.kivo.accent],
                          ["xmark.octagon.fill", board.Appearance.kivo.error],
                          ["exclamationmark.circle.fill", board.Appearance.kivo.error],
                          ["exclamationmark.triangle.fill", board.Appearance.kivo.accent]]
        for (let i = 0; i < expected.length; ++i) {
            const symbol = findNamed(column.children[i], "symbol")
            compare(symbol.name, expected[i][0])
            sameColor(symbol.color, expected[i][1], expected[i][0])
        }
        // A long message keeps the symbol at the top; the urgency square stays centred.
        const wrapped = column.children[2]
        verify(findNamed(wrapped, "message").lineCount >= 2)
        compare(findNamed(wrapped, "symbol").y, 0)
        const labels = ["Low Priority", "Medium Priority", "High Priority", "Critical Priority"]
        for (let i = 0; i < 4; ++i) {
            compare(findNamed(column.children[4 + i], "label").text, labels[i])
        }
        compare(findNamed(column.children[4], "message").visible, false)
        sameColor(findNamed(column.children[7], "label").color, MoveBlocks.statusColors(true).red, "critical")
        compare(findNamed(column.children[8], "text").text, "Unknown block type: poll")
    }

    function test_progress_views() {
        const board = showBoard(progressBoardComponent, true)
        const column = board.children[0]
        const rows = [["31%", "12 / 40", true, board.Appearance.kivo.accent],
                      ["100%", "150 / 100", true, board.Appearance.kivo.success],
                      ["0%", "", false, board.Appearance.kivo.accent],
                      ["0%", "— / 10", true, board.Appearance.kivo.accent]]
        for (let i = 0; i < rows.length; ++i) {
            const view = column.children[i]
            compare(findNamed(view, "percent").text, rows[i][0])
            compare(findNamed(view, "counter").text, rows[i][1])
            compare(findNamed(view, "counter").visible, rows[i][2])
            const bar = findNamed(view, "bar")
            sameColor(bar.color, rows[i][3], rows[i][0])
            fuzzyCompare(bar.width, findNamed(view, "track").width * view.look.fraction, 0.01)
        }
        compare(findNamed(column.children[2], "label").visible, false)
    }

    function test_timeline_rows() {
        const board = showBoard(progressBoardComponent, true)
        const timeline = board.timeline
        const kivo = board.Appearance.kivo
        const rows = [[kivo.accent, true, "Plan agreed", "2025-03-01", true],
                      [kivo.textSecondary, true, "Build", "Q2", false],
                      [kivo.textSecondary, false, "Ship", "Friday", false]]
        for (let i = 0; i < rows.length; ++i) {
            const row = findNamed(timeline, "event" + i)
            sameColor(findNamed(row, "dot").color, rows[i][0], "dot " + i)
            compare(findNamed(row, "line").visible, rows[i][1])
            compare(findNamed(row, "label").text, rows[i][2])
            compare(findNamed(row, "timestamp").text, rows[i][3])
            compare(findNamed(row, "description").visible, rows[i][4])
        }
        // The gap below each row but the last; the line runs down to the next dot.
        const first = findNamed(timeline, "event0")
        const second = findNamed(timeline, "event1")
        compare(second.y - first.y, first.height)
        compare(findNamed(first, "line").y + findNamed(first, "line").height, first.height)
        const last = findNamed(timeline, "event2")
        compare(last.height, findNamed(last, "label").parent.height)

        // Equal ids and equal timestamps are all shown, in order; an empty list is an empty card.
        timeline.events = [{id: "x", timestamp: "t", label: "one"}, {id: "x", timestamp: "t", label: "two"}]
        compare(findNamed(findNamed(timeline, "event1"), "label").text, "two")
        timeline.events = []
        tryCompare(timeline, "implicitHeight", 24)
    }

    // The clipboard read back through a text field's paste.
    TextEdit { id: pasteTarget; visible: false }
    function clipboardText() {
        pasteTarget.text = ""
        pasteTarget.paste()
        return pasteTarget.text
    }

    function test_file_path_cards() {
        const board = showBoard(cardBoardComponent, false)
        const kivo = board.Appearance.kivo
        const file = board.file
        compare(findNamed(file, "fileName").text, "main.py")
        compare(findNamed(file, "folder").text, "/Users/me/project")
        compare(findNamed(file, "fileIcon").name, "chevron.left.forwardslash.chevron.right")
        sameColor(findNamed(file, "fileIcon").color, kivo.accent, "icon")
        compare(findNamed(file, "status").visible, false)
        const missing = board.missing
        compare(findNamed(missing, "folder").text, "")
        sameColor(findNamed(missing, "fileIcon").color, kivo.error, "missing icon")
        compare(findNamed(missing, "status").name, "xmark.circle.fill")
        sameColor(findNamed(missing, "status").color, kivo.error, "missing mark")
        mouseClick(findNamed(missing, "copyButton"))
        compare(clipboardText(), "notes.md")
        mouseClick(findNamed(file, "copyButton"))
        compare(clipboardText(), "/Users/me/project/main.py")
    }

    function test_date_time_texts_and_colours() {
        const board = showBoard(momentBoardComponent, true)
        const kivo = board.Appearance.kivo
        const labelled = board.labelled
        compare(findNamed(labelled, "month").text, "MAR")
        compare(findNamed(labelled, "day").text, "4")
        compare(findNamed(labelled, "date").text, "March 4, 2025")
        compare(findNamed(labelled, "time").text, "10:30\u202FAM")
        compare(findNamed(labelled, "relative").text, "in 3 hr.")
        sameColor(findNamed(labelled, "relative").color, kivo.accent, "within a day")
        sameColor(findNamed(labelled, "date").color, kivo.textSecondary, "date under a label")
        const plain = board.plain
        compare(findNamed(plain, "label").visible, false)
        sameColor(findNamed(plain, "date").color, kivo.textPrimary, "date alone")
        compare(findNamed(plain, "relative").text, "in 5 days")
        sameColor(findNamed(plain, "relative").color, kivo.textSecondary, "later")

        // Now moves: the same view, past.
        DisplayBlocks.pinnedNow = new Date(Date.UTC(2025, 2, 4, 15, 30, 1))
        compare(findNamed(labelled, "relative").text, "1 sec. ago")
        sameColor(findNamed(labelled, "relative").color, kivo.textTertiary, "past")
        // An unreadable text is now.
        labelled.iso = "2025-03-04T15:30:00.250Z"
        compare(findNamed(labelled, "time").text, "10:30\u202FAM")
        compare(findNamed(labelled, "relative").text, "in 0 sec.")
        sameColor(findNamed(labelled, "relative").color, kivo.accent, "now")
    }

    function test_expiration_countdown() {
        const board = showBoard(momentBoardComponent, true)
        const kivo = board.Appearance.kivo
        const counting = board.counting
        compare(findNamed(counting, "countdown").text, "2:05:03")
        compare(findNamed(counting, "symbol").name, "clock")
        sameColor(counting.statusColor, kivo.accent, "counting")
        compare(findNamed(counting, "expiry").text, "3/4/25, 9:05\u202FAM")
        verify(counting.ticking)

        // 59.5 s before the end.
        DisplayBlocks.pinnedNow = new Date(Date.UTC(2025, 2, 4, 14, 4, 3, 500))
        counting.refresh()
        compare(findNamed(counting, "countdown").text, "0:59")
        sameColor(counting.statusColor, kivo.error, "last minute")
        verify(findNamed(counting, "expiry").visible)

        DisplayBlocks.pinnedNow = new Date(Date.UTC(2025, 2, 4, 14, 5, 4))
        counting.refresh()
        compare(counting.timeRemaining, 0)
        compare(findNamed(counting, "countdown").text, "Expired")
        compare(findNamed(counting, "symbol").name, "clock.badge.xmark")
        compare(findNamed(counting, "expiry").visible, false)

        const expired = board.expired
        compare(findNamed(expired, "countdown").text, "Expired")
        compare(findNamed(expired, "message").visible, false)

        // The timer runs only while the view is shown.
        counting.visible = false
        verify(!counting.ticking)
        counting.visible = true
        verify(counting.ticking)
        board.visible = false
        verify(!counting.ticking)
        board.visible = true
        verify(counting.ticking)
    }

}
