import QtQuick
import QtTest
import Kivo
import KivoItemViewsTest
import KivoTest

// The reaction gutter under a chat message and the emoji picker behind "React".
TestCase {
    id: testCase
    name: "Reactions"
    when: windowShown

    property var toggles: []

    Component {
        id: gutterView
        ReactionGutter {
            message: ItemFixture.message({ id: "m1", content: "hi", reactions: [
                { emoji: "★", count: 1, viewerSelected: false },
                { emoji: "♥", count: 3, viewerSelected: true } ] })
            conversationId: "c1"
            onToggleReaction: (message, emoji) => testCase.toggles.push(message.id + " " + emoji)
        }
    }
    Component { id: frameComponent; ViewFrame {} }
    Component { id: pickerComponent; Item {
        property alias controller: controller
        property alias popup: popup
        width: 400; height: 400
        EmojiPickerController { id: controller }
        EmojiPickerPopup { id: popup; controller: controller }
    } }

    function frame(content, dark, viewWidth) {
        return createTemporaryObject(frameComponent, testCase, { content: content, dark: dark, viewWidth: viewWidth || 240 })
    }
    function pills(item) {
        let out = []
        for (let i = 0; i < item.children.length; ++i) {
            const c = item.children[i]
            if (c.objectName === "reactionPill") out.push(c)
            out = out.concat(pills(c))
        }
        return out
    }

    function init() { toggles = [] }

    function test_pills_counts_tooltips_and_clicks() {
        ItemFixture.setReactors([{ emoji: "♥", name: "Ada" }, { emoji: "♥", name: "Ben" }, { emoji: "♥", name: "Ada" }])
        const f = frame(gutterView, true)
        const found = pills(f.view)
        compare(found.length, 2)
        compare(found[0].countText, "")
        compare(found[1].countText, "x3")
        tryCompare(found[1], "tooltip", "Ada, Ben")
        compare(found[0].tooltip, "1 reactor")
        mouseClick(found[1])
        mouseClick(found[0])
        compare(toggles, ["m1 ♥", "m1 ★"])  // once each, selected or not
    }

    function test_no_conversation_shows_counts_and_reads_nothing() {
        const before = ItemFixture.reactionReads
        const f = frame(gutterView, true)
        tryVerify(() => ItemFixture.reactionReads === before + 1)  // the read of the first buckets
        f.view.conversationId = undefined
        f.view.message = ItemFixture.message({ id: "m2", reactions: [{ emoji: "★", count: 3, viewerSelected: false }] })
        compare(pills(f.view)[0].tooltip, "3 reactors")
        wait(0)
        compare(ItemFixture.reactionReads, before + 1)
    }

    function test_no_reactions_takes_no_room() {
        const f = frame(gutterView, true)
        f.view.message = ItemFixture.message({ id: "m3" })
        compare(f.view.visible, false)
        compare(f.view.implicitHeight, 0)
    }

    function test_golden_gutter_data() {
        return [{ tag: "dark", dark: true }, { tag: "light", dark: false }]
    }
    function test_golden_gutter(data) {
        const f = frame(gutterView, data.dark)
        waitForRendering(f.view)
        compare(Golden.compare(f.holder, "reaction_gutter_" + data.tag), "")
    }

    function test_react_then_pick_gives_one_toggle() {
        const p = createTemporaryObject(pickerComponent, testCase)
        let picked = []
        p.controller.openPicker(e => picked.push("first " + e))
        p.controller.openPicker(e => picked.push("second " + e))  // "React" twice before a pick
        tryCompare(p.popup, "opened", true)
        verify(p.controller.pending)
        const field = findChild(p.popup.contentItem, "emojiCaptureField")
        tryVerify(() => field.activeFocus)
        field.text = "👍🏽👍"
        compare(picked, ["second 👍🏽"])
        compare(field.text, "")
        verify(!p.controller.pending)
        tryCompare(p.popup, "opened", false)
        field.text = "🎉"  // nothing pending: no toggle
        compare(picked.length, 1)
    }

    function test_grid_pick() {
        const p = createTemporaryObject(pickerComponent, testCase)
        let picked = []
        p.controller.beginPicking(e => picked.push(e))
        tryCompare(p.popup, "opened", true)
        const grid = findChild(p.popup.contentItem, "emojiGrid")
        verify(grid.count > 1000)
        const cell = grid.itemAtIndex(0)
        mouseClick(cell)
        compare(picked, [EmojiCatalog.presentationEmoji[0]])
    }
}
