import QtQuick
import QtTest
import Kivo
import KivoTest

// The item shells and the payload block, in both appearances, and their behaviour.
TestCase {
    id: testCase
    name: "ItemShells"
    width: 620
    height: 420
    when: windowShown
    visible: true

    component Board: Rectangle {
        id: board
        property alias plain: plainCard
        property alias accented: accentCard
        property alias collapsible: collapsible
        property alias table: tableBlock
        property alias raw: rawBlock
        width: 300
        height: 420
        color: Appearance.kivo.graphBackground

        Column {
            x: 10
            y: 10
            width: 280
            spacing: 8

            PartyItemCard {
                id: plainCard
                width: parent.width
                background: Qt.rgba(board.Appearance.kivo.surface.r, board.Appearance.kivo.surface.g,
                                    board.Appearance.kivo.surface.b, 0.4)
                PartyItemHeader { title: "Ada"; tint: board.Appearance.kivo.textPrimary; timestampString: "" }
                Text {
                    objectName: "row"
                    x: 16; bottomPadding: 12
                    text: "A card without an accent"
                    color: board.Appearance.kivo.textPrimary
                    font.pixelSize: 12
                }
            }
            PartyItemCard {
                id: accentCard
                width: parent.width
                isHovered: true
                accent: "#e0803a"
                background: Qt.rgba(board.Appearance.kivo.surface.r, board.Appearance.kivo.surface.g,
                                    board.Appearance.kivo.surface.b, 0.2)
                PartyItemHeader { title: "Share To Party"; tint: "#e0803a"; timestampString: "14:05" }
            }
            CollapsibleCard {
                id: collapsible
                width: parent.width
                title: "Read File"
                tint: board.Appearance.kivo.accent
                timestampString: "9:41"
                isCollapsedByDefault: true
                background: Qt.rgba(board.Appearance.kivo.surface.r, board.Appearance.kivo.surface.g,
                                    board.Appearance.kivo.surface.b, 0.2)
                PartyPayloadBlock {
                    id: tableBlock
                    x: 16
                    width: parent.width - 32
                    rawText: '{"path":"/tmp/a.txt","lines":[1,2],"ok":true}'
                }
                Item { width: 1; height: 12 }
            }
            PartyPayloadBlock {
                id: rawBlock
                width: parent.width
                maxHeight: 40
                rawText: "plain output, not JSON\nsecond line\nthird line is cut by the limit"
            }
        }
    }

    Row {
        Board { id: dark; Appearance.forced: Appearance.Dark }
        Board { id: light; Appearance.forced: Appearance.Light }
    }

    function findNamed(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findNamed(item.children[i], name)
            if (found) return found
        }
        return null
    }

    function test_a_goldens() {
        dark.collapsible.isExpanded = true
        light.collapsible.isExpanded = true
        waitForRendering(dark)
        compare(Golden.compare(dark, "item_shells_dark"), "")
        compare(Golden.compare(light, "item_shells_light"), "")
    }

    function test_border_follows_hover() {
        const border = findNamed(dark.plain, "border")
        const kivo = dark.Appearance.kivo
        compare(border.border.width, 1.0)
        fuzzyCompare(border.border.color.a, 0.3, 0.01)
        fuzzyCompare(border.border.color.r, kivo.borderSubtle.r, 0.01)
        dark.plain.isHovered = true
        compare(border.border.width, 1.2)
        fuzzyCompare(border.border.color.a, 0.45, 0.01)
        fuzzyCompare(border.border.color.r, kivo.accent.r, 0.01)
        dark.plain.isHovered = false
    }

    function test_accent_bar_only_with_accent() {
        verify(!findNamed(dark.plain, "accentBar").visible)
        compare(findNamed(dark.plain, "row").x, 16)  // the row's own padding, no gap for a bar
        verify(findNamed(dark.accented, "accentBar").visible)
        compare(findNamed(dark.accented, "accentBar").width, 3)
    }

    function test_empty_time_keeps_title_left() {
        const title = findNamed(dark.plain, "title")
        compare(title.x, 16)
        compare(findNamed(dark.plain, "time").text, "")
    }

    function test_collapsible_starts_from_default_and_toggles() {
        const card = createTemporaryObject(collapsibleComponent, testCase)
        const button = findNamed(card, "toggleButton")
        const body = findNamed(card, "body")
        verify(!card.isExpanded)
        compare(button.text, "Expand")
        verify(!body.visible)
        const buttonY = button.mapToItem(card, 0, 0).y
        for (let i = 0; i < 3; ++i) {
            mouseClick(button)
            verify(card.isExpanded)
            compare(button.text, "Collapse")
            verify(body.visible)
            tryVerify(() => body.mapToItem(card, 0, 0).y > buttonY)  // the content row comes below the button
            compare(button.mapToItem(card, 0, 0).y, buttonY)
            mouseClick(button)
            verify(!card.isExpanded)
            verify(!body.visible)
            compare(button.mapToItem(card, 0, 0).y, buttonY)
        }
        // Changing the default later does not move the state.
        card.isCollapsedByDefault = false
        verify(!card.isExpanded)
    }

    Component {
        id: collapsibleComponent
        CollapsibleCard {
            width: 200
            title: "T"
            isCollapsedByDefault: true
            Rectangle { width: 200; height: 30; color: "red" }
        }
    }

    function test_payload_block_forms() {
        verify(dark.table.isTable)
        compare(dark.table.rows.map(r => r.key).join(","), "lines,ok,path")
        verify(!dark.raw.isTable)
        compare(dark.raw.height, 40)
        verify(findNamed(findNamed(dark.raw, "rawText").parent.parent, "scroller").contentHeight > 40)
        const empty = createTemporaryObject(blockComponent, testCase, {rawText: "{}"})
        verify(empty.isTable)
        compare(empty.rows.length, 0)
        const unlimited = createTemporaryObject(blockComponent, testCase, {rawText: "a\nb\nc\nd"})
        compare(unlimited.height, unlimited.naturalHeight)
    }

    Component {
        id: blockComponent
        PartyPayloadBlock { width: 200 }
    }
}
