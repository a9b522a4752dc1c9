import QtQuick
import QtTest
import Kivo
import KivoTest

// The review block of a harness's pending registry changes over a scripted review: its rows
// (a token masked), what its buttons ask for, nothing while an accept runs, hidden when empty.
TestCase {
    id: testCase
    name: "HarnessProposals"
    width: 480
    height: 360
    when: windowShown
    visible: true

    // A review that shows what it is given and records what it is asked.
    QtObject {
        id: scripted
        property bool busy: false
        property string errorMessage
        property var calls: []
        property var changes: [
            {field: "transport", title: "Transport", oldValue: "process", newValue: "websocket"},
            {field: "host", title: "Host", oldValue: "None", newValue: "127.0.0.9"},
            {field: "protocol", title: "Token", oldValue: "None", newValue: "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"}]
        signal applied()
        function accept(f) { calls.push("accept " + f) }
        function acceptAll() { calls.push("acceptAll") }
        function dismiss(f) { calls.push("dismiss " + f) }
        function dismissAll() { calls.push("dismissAll") }
    }

    Component {
        id: view
        Rectangle {
            property alias block: block
            width: 460
            height: block.implicitHeight
            color: Appearance.kivo.backgroundDark
            HarnessProposalsBlock {
                id: block
                width: 460
                proposals: scripted
            }
        }
    }

    function init() {
        scripted.busy = false
        scripted.errorMessage = ""
        scripted.calls = []
    }

    function test_rows_golden() {
        const box = createTemporaryObject(view, testCase)
        waitForRendering(box)
        verify(box.block.visible)
        compare(findChild(findChild(box.block, "proposalRow_protocol"), "proposalValues").text, "None -> \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022")
        compare(Golden.compare(box, "harness_proposals"), "")
    }

    function test_buttons_send_the_row_or_all() {
        const box = createTemporaryObject(view, testCase)
        waitForRendering(box)
        mouseClick(findChild(box.block, "acceptProposal_host"))
        mouseClick(findChild(box.block, "dismissProposal_transport"))
        mouseClick(findChild(box.block, "acceptAllProposals"))
        mouseClick(findChild(box.block, "dismissAllProposals"))
        compare(scripted.calls, ["accept host", "dismiss transport", "acceptAll", "dismissAll"])
    }

    function test_busy_takes_no_clicks_and_shows_the_error() {
        const box = createTemporaryObject(view, testCase)
        scripted.busy = true
        scripted.errorMessage = "glue_accept_harness_proposal failed: No pending proposal for harness: codex"
        waitForRendering(box)
        mouseClick(findChild(box.block, "acceptProposal_host"))
        mouseClick(findChild(box.block, "acceptAllProposals"))
        compare(scripted.calls, [])
        verify(findChild(box.block, "proposalError").visible)
        compare(Golden.compare(box, "harness_proposals_busy_error"), "")
    }

    function test_hidden_without_changes() {
        const box = createTemporaryObject(view, testCase)
        const rows = scripted.changes
        scripted.changes = []
        waitForRendering(box)
        verify(!box.block.visible)
        compare(box.block.implicitHeight, 0)
        scripted.changes = rows
    }
}
