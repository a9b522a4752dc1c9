import QtQuick
import QtTest
import Kivo
import KivoTest

// The live log viewer and its card over real files: filters and their empty texts, the card made
// and dropped on opening and closing, and how they look in both appearances.
TestCase {
    id: testCase
    name: "LogViewer"
    width: 460
    height: 480
    when: windowShown
    visible: true

    readonly property string mixedPath: Qt.resolvedUrl("fixtures/mixed.log").toString().replace("file://", "")
    readonly property string missingPath: "/nonexistent-kivo-log-folder/missing.log"

    Rectangle {
        id: area
        width: 460
        height: 480
        color: Appearance.kivo.backgroundLight
        Item {
            id: holder
            x: 20
            y: 20
            width: 420
        }
    }

    Component {
        id: viewerComponent
        LiveLogViewer { width: 420 }
    }
    Component {
        id: cardComponent
        CollapsibleLogCard { width: 420; title: "Kivo Log" }
    }

    property Item current: null
    function make(component, path) {
        if (current) current.destroy()
        current = component.createObject(holder, { filePath: path })
        return current
    }
    function cleanup() {
        if (current) current.destroy()
        current = null
        area.Appearance.forced = Appearance.System
    }

    function test_filters_and_empty_texts_data() {
        return [
            { tag: "ALL", token: "ALL-6-5", empty: "" },
            { tag: "DEBUG", token: "DEBUG-5-5", empty: "" },
            { tag: "INFO", token: "INFO-4-5", empty: "" },
        ]
    }
    function test_filters_and_empty_texts(data) {
        const viewer = make(viewerComponent, mixedPath)
        tryCompare(viewer.controller, "autoScrollToken", "ALL-6-5")
        mouseClick(findChild(viewer, "chip_" + data.tag))
        compare(viewer.controller.selectedFilter, data.tag)
        compare(viewer.controller.autoScrollToken, data.token)
        compare(viewer.controller.emptyStateMessage, data.empty)
    }

    function test_missing_file_shows_the_waiting_text_then_no_logs() {
        const viewer = make(viewerComponent, missingPath)
        const text = findChild(viewer, "logText").textEdit
        tryCompare(text, "text", "Waiting for log output...")
        compare(viewer.controller.autoScrollToken, "ALL-0--1")
        mouseClick(findChild(viewer, "chip_INFO"))
        compare(text.text, "No logs.")
        mouseClick(findChild(viewer, "chip_ALL"))
        compare(text.text, "Waiting for log output...")
    }

    function test_text_is_selectable_and_shows_short_times() {
        const viewer = make(viewerComponent, mixedPath)
        const edit = findChild(viewer, "logText").textEdit
        tryVerify(function() { return edit.text.indexOf("Reconnected") >= 0 })
        verify(edit.readOnly)
        verify(edit.selectByMouse)
        compare(edit.text.split("\n")[0], "9:15:02 AM  Server started on port 4100")
        compare(edit.text.split("\n")[3], "    at the cache folder (continuation line)")
        edit.selectAll()
        compare(edit.selectedText.length, edit.length)
    }

    function test_find_moves_to_next_and_previous() {
        const viewer = make(viewerComponent, mixedPath)
        const view = findChild(viewer, "logText")
        tryVerify(function() { return view.textEdit.text.indexOf("Reconnected") >= 0 })
        view.findField.text = "Server"
        const first = view.findNext(false)
        verify(first >= 0)
        compare(view.textEdit.selectedText, "Server")
        view.findField.text = "e"
        const a = view.findNext(false)
        const b = view.findNext(false)
        verify(b > a)
        compare(view.findNext(true), a)
        view.findField.text = "no such text"
        compare(view.findNext(false), -1)
    }

    function test_card_opens_and_closes_its_viewer() {
        const card = make(cardComponent, missingPath)
        compare(card.viewer, null)
        compare(findChild(card, "chevron").name, "chevron.right")
        const header = findChild(card, "header")
        mouseClick(header, header.width / 2, header.height / 2)  // the empty middle of the row
        verify(card.isExpanded)
        compare(findChild(card, "chevron").name, "chevron.down")
        verify(card.viewer !== null)
        tryCompare(card.viewer.controller, "emptyStateMessage", "Waiting for log output...")
        card.viewer.controller.selectedFilter = "DEBUG"
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)  // separate clicks, not a double click
        mouseClick(header, 5, header.height / 2)
        compare(card.isExpanded, false)
        compare(card.viewer, null)
        wait(Qt.styleHints.mouseDoubleClickInterval + 50)
        mouseClick(header, header.width - 5, header.height / 2)
        compare(card.viewer.controller.selectedFilter, "ALL")
    }

    function test_goldens_data() {
        return [
            { tag: "dark", mode: Appearance.Dark },
            { tag: "light", mode: Appearance.Light },
        ]
    }
    function test_goldens(data) {
        area.Appearance.forced = data.mode
        const viewer = make(viewerComponent, mixedPath)
        tryVerify(function() { return findChild(viewer, "logText").textEdit.text.indexOf("Reconnected") >= 0 })
        area.height = viewer.height + 40
        wait(50)
        compare(Golden.compare(area, "log_viewer_mixed_" + data.tag), "")

        const empty = make(viewerComponent, missingPath)
        tryCompare(findChild(empty, "logText").textEdit, "text", "Waiting for log output...")
        wait(50)
        compare(Golden.compare(area, "log_viewer_empty_" + data.tag), "")

        const card = make(cardComponent, missingPath)
        area.height = card.height + 40
        wait(50)
        compare(Golden.compare(area, "log_card_collapsed_" + data.tag), "")
        area.height = 480
    }
}
