import QtQuick
import QtTest
import Kivo
import KivoTest

// Text that comes from agents, the graph and the libraries is shown as written: a tag in a move's
// title, a node's name or a prompt's description is neither rendered nor followed, so the views ask
// the loopback server named in it for nothing (an image the test shows itself is fetched, so the
// server can be seen to answer).
TestCase {
    id: testCase
    name: "PlainText"
    width: 900
    height: 600
    when: windowShown
    visible: true

    property int port: 0
    readonly property string tagged: '<img src="http://127.0.0.1:' + port + '/t.png">x'

    QtObject {
        id: nodeModel
        property string displayName: testCase.tagged
        property string displayKind: "action"
        property string displayDescription: testCase.tagged
        property bool hasDescription: true
        property string phaseText: testCase.tagged
        property bool isLoading: false
        property var edgeGroups: [{ label: "ABOUT", rows: [{ id: "e1", label: "ABOUT", targetId: "n1", targetKind: "concept",
                                                               targetName: testCase.tagged }] }]
        property string updatedText: "now"
    }

    Component {
        id: views
        Item {
            width: 880
            height: 580
            TimelineCard {
                objectName: "timelineCard"
                x: 0
                item: ({ front: true, colorName: "accent", selected: false, badge: testCase.tagged, title: testCase.tagged,
                         subtitle: testCase.tagged, timeText: testCase.tagged, isMove: true, dots: [] })
            }
            LifeMapNodeDetailCard { objectName: "nodeCard"; x: 220; width: 320; model: nodeModel }
            LibraryCard { objectName: "libraryCard"; x: 560; width: 240; name: testCase.tagged; description: testCase.tagged }
        }
    }
    Component {
        id: control
        Image { source: "http://127.0.0.1:" + testCase.port + "/control.png" }
    }

    function textsIn(item, out) {
        if (item.textFormat !== undefined && typeof item.text === "string" && item.text.indexOf("t.png") >= 0) out.push(item)
        for (let i = 0; i < item.children.length; ++i) textsIn(item.children[i], out)
        return out
    }

    function test_tagsAreShownAsWrittenAndNothingIsFetched() {
        port = LoopbackProbe.listen()
        verify(port > 0, "the probe listens")
        const shown = createTemporaryObject(views, testCase)
        waitForRendering(shown)
        for (const name of ["timelineCard", "nodeCard", "libraryCard"]) {
            const view = findChild(shown, name)
            verify(view !== null, name)
            const texts = textsIn(view, [])
            verify(texts.length > 0, name + " shows the text")
            for (const t of texts) {
                compare(t.textFormat, Text.PlainText, name + ": " + t.text)
                compare(t.text.indexOf(tagged) >= 0, true, name + " shows the tag as written")
            }
        }
        // The server answers what is asked of it: an image of the test's own arrives there, and by then
        // nothing else has.
        createTemporaryObject(control, testCase)
        tryVerify(() => LoopbackProbe.requests().length > 0, 10000, "the control image is fetched")
        compare(LoopbackProbe.requests(), ["GET /control.png HTTP/1.1"])
    }
}
