import QtQuick
import QtTest
import Kivo
import KivoTest

// The building blocks of the settings sections: card insets, the badge without its dot, the toggle
// row's value round trip, verbatim texts, and how they look together in both appearances.
TestCase {
    id: testCase
    name: "AtticBlocks"
    width: 380
    height: 360
    when: windowShown
    visible: true

    Rectangle {
        id: area
        width: 380
        height: 300
        color: Appearance.kivo.backgroundDark
        Column {
            x: 20
            y: 16
            width: 340
            spacing: 12
            AtticSectionHeader { id: header; title: "Blocks"; icon: "gearshape" }
            AtticCard {
                id: card
                width: parent.width
                Column {
                    id: cardBody
                    width: parent.width
                    spacing: 12
                    AtticToggleRow {
                        id: row
                        width: parent.width
                        title: "Wake <b>%1</b>"
                        description: "Starts with the session."
                        isOn: store.value
                        onToggled: function(value) { store.value = value; store.writes++ }
                    }
                    AtticDivider {}
                    AtticToggleRow {
                        width: parent.width
                        title: "Quiet"
                        description: "Off by default."
                    }
                }
            }
            Row {
                spacing: 16
                AtticStatusBadge { id: dotted; text: "Running"; color: Appearance.kivo.success }
                AtticStatusBadge { id: plain; text: "Stopped"; color: Appearance.kivo.error; showDot: false }
                AtticButton { text: "Export"; emphasised: true }
                AtticButton { text: "Import" }
            }
        }
    }
    AtticCard {
        id: bare
        x: 340
        y: 310
        padding: 0
        Rectangle { id: bareChild; width: 10; height: 10 }
    }

    // A row whose owner keeps the value on.
    AtticToggleRow {
        id: refusing
        property int asked: 0
        y: 310
        width: 300
        title: "Locked"
        isOn: true
        onToggled: asked++
    }

    QtObject { id: store; property bool value: true; property int writes: 0 }

    function init() {
        store.value = true
        store.writes = 0
    }

    function test_card_insets_its_content_by_its_padding() {
        const at = cardBody.mapToItem(card, 0, 0)
        compare(at.x, 16)
        compare(at.y, 16)
        compare(cardBody.width, card.width - 32)
        compare(card.height, cardBody.height + 32)
        const edge = bareChild.mapToItem(bare, 0, 0)
        compare(edge.x, 0)
        compare(edge.y, 0)
        compare(bare.implicitWidth, 10)
    }

    function test_badge_without_dot_starts_with_its_text() {
        compare(findChild(plain, "dot").visible, false)
        compare(findChild(plain, "label").x, 0)
        compare(findChild(dotted, "label").x, 8 + 6)
        compare(String(findChild(dotted, "label").color), String(dotted.color))
        compare(String(findChild(dotted, "dot").color), String(dotted.color))
    }

    function test_toggle_reports_and_shows_the_owners_value() {
        mouseClick(row.toggle)
        compare(store.writes, 1)
        compare(store.value, false)
        compare(row.toggle.checked, false)
        mouseClick(row.toggle)
        compare(store.value, true)
        compare(row.toggle.checked, true)
        store.value = false
        compare(row.toggle.checked, false, "a change made elsewhere shows")
    }

    function test_toggle_whose_owner_refuses_stays_as_stored() {
        mouseClick(refusing.toggle)
        compare(refusing.asked, 1)
        compare(refusing.toggle.checked, true)
    }

    function test_texts_are_shown_verbatim() {
        compare(row.title, "Wake <b>%1</b>")
        const titleText = row.children[0].children[0]
        compare(titleText.textFormat, Text.PlainText)
        compare(titleText.text, "Wake <b>%1</b>")
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }
    function test_goldens(data) {
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "attic_blocks_" + data.tag), "")
        area.Appearance.forced = Appearance.System
    }
}
