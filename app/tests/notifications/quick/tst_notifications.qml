import QtQuick
import QtTest
import Kivo
import KivoNotificationsTest

TestCase {
    name: "Notifications"

    property var received: []

    Connections {
        target: NotificationCenter
        function onPosted(name, object, userInfo) {
            received.push({ name: name, object: object, userInfo: userInfo, onGui: Worker.onGuiThread() })
        }
    }

    function init() { received = [] }

    function test_a_post_from_a_worker_thread_reaches_qml_on_the_gui_thread() {
        const payload = NotificationCenter.entryBrowserPayload([{ id: "e1" }, { id: "e2" }], "e2")
        Worker.post("openEntryBrowser", payload, { source: "timeline" })
        compare(received.length, 0, "queued to the GUI thread, not delivered on the worker")
        tryCompare(received, "length", 1)
        const got = received[0]
        compare(got.name, "openEntryBrowser")
        verify(got.onGui)
        compare(got.userInfo.source, "timeline")
        compare(got.object.entries.length, 2)
        compare(got.object.entries[1].id, "e2")
        compare(got.object.initialEntryId, "e2")
    }

    function test_a_payload_without_an_initial_id() {
        NotificationCenter.post("openMoveDetail", NotificationCenter.moveDetailPayload([{ id: "m1" }]))
        compare(received.length, 1, "a post on the GUI thread is delivered at once")
        compare(received[0].object.moves[0].id, "m1")
        compare(received[0].object.initialMoveId, undefined)
    }
}
