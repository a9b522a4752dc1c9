import QtQuick
import QtTest
import Kivo
import KivoTest

// The block renderer loads the view its kind names with the block's payload; the location view in
// both appearances, and its map button.
TestCase {
    id: testCase
    name: "BlockRenderer"
    width: 400
    height: 300
    when: windowShown
    visible: true

    component Board: Rectangle {
        property bool dark: true
        property var blocks: []
        Appearance.forced: dark ? Appearance.Dark : Appearance.Light
        width: 320
        height: column.implicitHeight + 20
        color: Appearance.kivo.graphBackground
        Column {
            id: column
            x: 10
            y: 10
            width: 300
            spacing: 10
            Repeater {
                model: blocks
                MoveBlockRenderer {
                    required property var modelData
                    block: modelData
                }
            }
        }
    }

    Component { id: boardComponent; Board {} }
    Component { id: rendererComponent; MoveBlockRenderer { width: 300 } }

    function render(json) {
        const blocks = BlockRendering.blocksFromJson("[" + json + "]")
        compare(blocks.length, 1)
        return createTemporaryObject(rendererComponent, testCase, {block: blocks[0]})
    }

    function test_views_and_arguments_data() {
        return [
            {tag: "text", json: '{"type":"text","content":"Hello"}', view: "TextBlockView",
             props: {content: "Hello"}},
            {tag: "code without language", json: '{"type":"code","content":"x = 1"}', view: "CodeBlockView",
             props: {content: "x = 1", language: undefined}},
            {tag: "location without label", json: '{"type":"location","lat":51.5,"lng":-0.12}',
             view: "LocationBlockView", props: {lat: 51.5, lng: -0.12, label: undefined}},
            {tag: "side by side", json: '{"type":"side_by_side","left":"L","right":"R","left_label":"Old"}',
             view: "SideBySideBlockView", props: {leftContent: "L", rightContent: "R", leftLabel: "Old", rightLabel: undefined}},
        ]
    }

    function test_views_and_arguments(data) {
        const renderer = render(data.json)
        tryVerify(() => renderer.view !== null)
        verify(String(renderer.view).indexOf(data.view) === 0, String(renderer.view))
        for (const key in data.props)
            compare(renderer.view[key], data.props[key], key)
        verify(renderer.height > 0)
    }

    function test_answer_kinds_and_sections_draw_nothing_data() {
        return [
            {tag: "choice", json: '{"type":"choice","question":"q","options":["a"]}'},
            {tag: "toggle", json: '{"type":"toggle","question":"q"}'},
            {tag: "section", json: '{"type":"section","label":"S","children":[{"type":"text","content":"in"}]}'},
        ]
    }

    function test_answer_kinds_and_sections_draw_nothing(data) {
        const renderer = render(data.json)
        wait(0)
        compare(renderer.view, null)
        compare(renderer.height, 0)
        verify(!renderer.visible)
    }

    function test_a_location_goldens() {
        const blocks = BlockRendering.blocksFromJson(
            '[{"type":"location","lat":37.77493,"lng":-122.41942,"label":"Golden Gate Park"},' +
            '{"type":"location","lat":40,"lng":-74}]')
        for (const dark of [true, false]) {
            const board = createTemporaryObject(boardComponent, testCase, {dark: dark, blocks: blocks})
            waitForRendering(board)
            compare(Golden.compare(board, dark ? "location_dark" : "location_light"), "")
        }
    }

    function test_location_texts() {
        const renderer = render('{"type":"location","lat":40,"lng":-74}')
        tryVerify(() => renderer.view !== null)
        compare(findChild(renderer.view, "coordinates").text, "40.0000, -74.0000")
        verify(!findChild(renderer.view, "label").visible)
    }
}
