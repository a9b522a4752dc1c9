import QtQuick
import QtTest
import Kivo
import KivoTest
import KivoDetailTest

// The agent's small views: badge, level bar, header, review card, the party gallery's agent card
// and the roster's add-agent card. Goldens in both appearances, and what clicks post and emit.
TestCase {
    id: testCase
    name: "AgentViews"
    when: windowShown
    width: 720
    height: 420
    visible: true

    SignalSpy {
        id: posts
        target: NotificationCenter
        signalName: "posted"
    }

    Component { id: plate; Rectangle { color: Appearance.kivo.backgroundDark } }
    Component { id: badgeOf; AgentBadge {} }
    Component { id: levelOf; LevelIndicator { width: 100 } }
    Component { id: headerOf; AgentDetailHeader { width: 640 } }
    Component { id: reviewOf; PendingUpdateReviewCard { width: 520 } }
    Component { id: cardOf; AgentCard {} }
    Component { id: addOf; AddAgentCard { width: 360 } }

    // A plate in the given appearance holding one view made from `component` with `properties`.
    function place(component, properties, forced, size) {
        const host = createTemporaryObject(plate, testCase, { width: size.width, height: size.height })
        if (forced !== undefined)
            host.Appearance.forced = forced
        const item = createTemporaryObject(component, host, properties)
        return { host: host, item: item }
    }
    function init() {
        posts.clear()
    }

    function test_badge_geometry() {
        const badge = createTemporaryObject(badgeOf, testCase, { agent: DetailFixture.agent({}) })
        compare(badge.size, 80)
        compare(badge.width, 80)
        compare(badge.chamfer, 12)
        compare(badge.armLength, 16)
        compare(findChild(badge, "frame").cornerSize, 16)
        compare(badge.avatar.clipChamfer, 12)
    }

    function test_level_bar_data() {
        return [{ tag: "0.456", xp: 0.456, text: "45%", fill: 45.6 },
                { tag: "0.999", xp: 0.999, text: "99%", fill: 99.9 },
                { tag: "1.0", xp: 1.0, text: "100%", fill: 100 },
                { tag: "2.5", xp: 2.5, text: "100%", fill: 100 },
                { tag: "-0.3", xp: -0.3, text: "0%", fill: 0 },
                { tag: "NaN", xp: NaN, text: "0%", fill: 0 }]
    }
    function test_level_bar(data) {
        const bar = createTemporaryObject(levelOf, testCase, { xp: data.xp })
        fuzzyCompare(bar.fill.width, data.fill, 1e-9)
        compare(bar.fill.visible, data.fill > 0)
        const header = createTemporaryObject(headerOf, testCase, { agent: DetailFixture.agent({ xp: data.xp, level: 12 }) })
        compare(findChild(header, "percentText").text, data.text)
        fuzzyCompare(header.levelIndicator.fraction, Math.min(data.fill / 100, 1), 1e-9)
    }

    function test_header_golden_data() {
        return [{ tag: "dark", forced: Appearance.Dark }, { tag: "light", forced: Appearance.Light }]
    }
    function test_header_golden(data) {
        const placed = place(headerOf, { agent: DetailFixture.agent({ name: "Ada Lovelace", level: 12, xp: 0.456 }) },
                             data.forced, Qt.size(640, 150))
        waitForRendering(placed.host)
        compare(Golden.compare(placed.host, "header_" + data.tag), "")
    }

    function test_edit_posts_once_and_close_only_dismisses() {
        const header = createTemporaryObject(headerOf, testCase, { agent: DetailFixture.agent({ name: "Ada" }) })
        const dismissed = createTemporaryObject(spyOf, testCase, { target: header, signalName: "dismiss" })
        waitForRendering(header)
        mouseClick(header.editButton)
        compare(posts.count, 1)
        compare(posts.signalArguments[0][0], "openAgentEdit")
        compare(Object.keys(posts.signalArguments[0][2]), ["agent"])
        compare(posts.signalArguments[0][2].agent.id, "a1")
        compare(posts.signalArguments[0][2].agent.name, "Ada")
        compare(dismissed.count, 0)
        mouseClick(header.closeButton)
        compare(dismissed.count, 1)
        compare(posts.count, 1)
    }
    Component { id: spyOf; SignalSpy {} }

    readonly property var rows: [
        { id: "name", title: "Name", oldValue: "Ada", newValue: "Ada L.", fieldKeys: ["name"] },
        { id: "accent_color", title: "Accent", oldValue: "blue", newValue: "None", fieldKeys: ["accent_color"] }]

    function test_review_golden_data() {
        return [{ tag: "dark", forced: Appearance.Dark }, { tag: "light", forced: Appearance.Light }]
    }
    function test_review_golden(data) {
        const placed = place(reviewOf, { x: 10, y: 10, changes: rows, errorMessage: "Failed to apply pending update." },
                             data.forced, Qt.size(540, 230))
        waitForRendering(placed.host)
        compare(Golden.compare(placed.host, "review_" + data.tag), "")
    }

    function test_review_buttons_are_inert_while_applying() {
        const card = createTemporaryObject(reviewOf, testCase, { changes: rows })
        const all = createTemporaryObject(spyOf, testCase, { target: card, signalName: "acceptAll" })
        const one = createTemporaryObject(spyOf, testCase, { target: card, signalName: "acceptChange" })
        const gone = createTemporaryObject(spyOf, testCase, { target: card, signalName: "dismiss" })
        waitForRendering(card)
        const accept = findChild(findChild(card, "change_accent_color"), "acceptButton")
        mouseClick(accept)
        compare(one.count, 1)
        compare(one.signalArguments[0][0].fieldKeys, ["accent_color"])
        card.isApplying = true
        verify(findChild(card, "applyingIndicator").visible)
        for (const button of [findChild(card, "acceptAllButton"), findChild(card, "dismissButton"), accept])
            mouseClick(button)
        compare([all.count, one.count, gone.count], [0, 1, 0])
        card.isApplying = false
        mouseClick(findChild(card, "acceptAllButton"))
        mouseClick(findChild(card, "dismissButton"))
        compare([all.count, one.count, gone.count], [1, 1, 1])
        verify(!findChild(card, "errorLine").visible)
    }

    function test_agent_card_golden_data() {
        return [{ tag: "dark", forced: Appearance.Dark }, { tag: "light", forced: Appearance.Light }]
    }
    function test_agent_card_golden(data) {
        DetailFixture.makeAvatar("quarters", 64, 48)
        const host = createTemporaryObject(plate, testCase, { width: 270, height: 110 })
        host.Appearance.forced = data.forced
        const cards = [
            createTemporaryObject(cardOf, host, { x: 5, y: 5, displayName: "Scout", isSelected: true,
                                                  agent: DetailFixture.agent({ avatarRef: "quarters", avatarTintable: true }) }),
            createTemporaryObject(cardOf, host, { x: 95, y: 5, displayName: "Scout", isSelected: false,
                                                  agent: DetailFixture.agent({ avatarRef: "quarters", avatarTintable: false }) }),
            createTemporaryObject(cardOf, host, { x: 185, y: 5, displayName: "A name far too long for the card",
                                                  agent: DetailFixture.agent({ avatarRef: "", accentColor: "#d0643c" }) })]
        tryVerify(() => cards[0].avatar.hasImage && cards[1].avatar.hasImage)
        compare(cards[2].width, 80)
        compare(cards[2].height, 100)
        compare(findChild(cards[2], "name").lineCount, 1)
        verify(findChild(cards[2], "name").truncated)
        waitForRendering(host)
        compare(Golden.compare(host, "agent_cards_" + data.tag), "")
    }

    function test_agent_card_actions_data() {
        return [{ tag: "without participant", participant: undefined, keys: ["agent"] },
                { tag: "with participant", participant: { id: "p1", role: "critic" }, keys: ["agent", "participant"] }]
    }
    function test_agent_card_actions(data) {
        const card = createTemporaryObject(cardOf, testCase, { displayName: "Scout", participant: data.participant,
                                                               agent: DetailFixture.agent({}) })
        const taps = createTemporaryObject(spyOf, testCase, { target: card, signalName: "tap" })
        const removals = createTemporaryObject(spyOf, testCase, { target: card, signalName: "remove" })
        waitForRendering(card)
        mouseClick(card, 4, 95)
        compare(taps.count, 1)
        compare(posts.count, 0)

        mouseClick(card, 40, 50, Qt.RightButton)
        tryVerify(() => card.menu.opened)
        mouseClick(findChild(card.menu.contentItem, "openConfiguration") || card.menu.itemAt(0))
        compare(posts.count, 1)
        compare(posts.signalArguments[0][0], "openAgentDetail")
        const info = posts.signalArguments[0][2]
        compare(Object.keys(info).sort(), data.keys)
        compare(info.agent.id, "a1")
        if (data.participant)
            compare(info.participant.id, "p1")
        compare(taps.count, 1)
        tryVerify(() => !card.menu.visible)

        mouseClick(card, 40, 50, Qt.RightButton)
        tryVerify(() => card.menu.opened)
        mouseClick(card.menu.itemAt(2))
        compare(removals.count, 1)
        compare([taps.count, posts.count], [1, 1])
    }

    function test_add_agent_card_golden_data() {
        return [{ tag: "dark", forced: Appearance.Dark }, { tag: "light", forced: Appearance.Light }]
    }
    function test_add_agent_card_golden(data) {
        const placed = place(addOf, { x: 10, y: 10 }, data.forced, Qt.size(380, 210))
        const hovered = createTemporaryObject(addOf, placed.host, { x: 10, y: 110 })
        waitForRendering(placed.host)
        mouseMove(hovered, 200, 40)
        tryVerify(() => hovered.isHovered)
        verify(!placed.item.isHovered)
        waitForRendering(placed.host)
        compare(Golden.compare(placed.host, "add_agent_" + data.tag), "")
    }

    function test_add_agent_card_posts_once_without_info() {
        const card = createTemporaryObject(addOf, testCase, { width: 500 })
        waitForRendering(card)
        compare(card.width, 500)
        mouseClick(card, 480, 20)
        compare(posts.count, 1)
        compare(posts.signalArguments[0][0], "openAgentCreation")
        compare(Object.keys(posts.signalArguments[0][2]).length, 0)
        mouseMove(card, 100, 20)
        tryVerify(() => card.isHovered)
        mouseClick(card, 100, 20)
        compare(posts.count, 2)
    }
}
