import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest
import KivoRosterTest

// The roster widget's views over the real core of the fixture: the card, the registry strip, the
// corner list, the agents page and the full page, with goldens in both appearances.
TestCase {
    id: testCase
    name: "RosterWidgets"
    when: windowShown

    Component {
        id: frame
        Window {
            property var item: null
            property bool dark: true
            readonly property alias container: container
            width: 420
            height: 200
            visible: true
            Rectangle {
                id: container
                anchors.fill: parent
                Appearance.forced: dark ? Appearance.Dark : Appearance.Light
                color: Appearance.kivo.backgroundDark
            }
        }
    }

    SignalSpy {
        id: posted
        target: NotificationCenter
        signalName: "posted"
    }

    Component { id: cardBody; RosterAgentCard { width: 300 } }
    Component { id: stripBody; RegistryUtilityStrip { width: 220 } }
    Component { id: miniBody; RosterMiniView { width: 200 } }
    Component { id: pageBody; RosterAgentsView { width: 760 } }
    Component { id: fullBody; RosterFullView {} }
    Component { id: previewBody; RosterDragPreview {} }

    function show(body, props, size, dark) {
        const window = createTemporaryObject(frame, testCase, { width: size ? size.width : 420, height: size ? size.height : 200,
                                                                dark: dark === undefined ? true : dark })
        const extra = props || {}
        if (extra.x === undefined) extra.x = 12
        if (extra.y === undefined) extra.y = 12
        window.item = body.createObject(window.container, extra)
        verify(window.item !== null, "the item is made")
        waitForRendering(window.contentItem)
        return window
    }

    function ada(extra) {
        const fields = { id: "ada", name: "Ada", accentColor: "#4a8fe0", level: 7, xp: 0.5 }
        for (const k in extra) fields[k] = extra[k]
        return RosterFixture.record(fields)
    }

    // Six seated agents (slots given out of order) and two on the bench.
    function seedParty() {
        RosterFixture.clearRoster()
        const names = ["Nova", "Orion", "Pax", "Quill", "Rho", "Sol"]
        const colours = ["#e0483e", "#f2c230", "#3aa55d", "#3b6fd8", "#a45bd8", "#20b2aa"]
        for (const slot of [3, 1, 6, 2, 5, 4])
            RosterFixture.addAgent(names[slot - 1], slot, colours[slot - 1], slot, slot / 6)
        RosterFixture.addAgent("zeta", 0, "#888888", 1, 0)
        RosterFixture.addAgent("Atlas", 0, "#cc8844", 2, 0.3)
        RosterFixture.reload()
    }

    function initTestCase() {
        verify(RosterFixture.opened(), "the fixture's core is open")
    }

    function test_cardFillOutlineAndClick() {
        const fills = [[0, 4], [0.5, 40], [1, 80], [3, 80], [NaN, 4]]
        for (const [xp, width] of fills)
            compare(RosterLook.experienceFillWidth(xp), width, "xp " + xp)
        const window = show(cardBody, { agent: ada({ xp: 0.5 }) })
        compare(window.item.experienceFill.fillWidth, 40)
        window.item.agent = ada({ xp: NaN })
        compare(window.item.experienceFill.fillWidth, 4)

        // Outline: subtle border at rest, the agent's accent while hovered or pending.
        compare(window.item.panel.strokeOpacity, 0)
        compare(window.item.panel.fillAccent, false)
        mouseMove(window.item, 40, 40)
        tryCompare(window.item, "isHovered", true)
        compare(window.item.panel.strokeOpacity, 0.5)
        compare(window.item.panel.fillAccent, true)
        window.item.hasPendingUpdate = true
        compare(window.item.panel.strokeOpacity, 0.65)
        mouseMove(window.container, 400, 190)
        tryCompare(window.item, "isHovered", false)
        compare(window.item.panel.strokeOpacity, 0.45)
        verify(findChild(window.item, "updateBadge").visible)
        verify(findChild(window.item, "pendingDot").visible)

        posted.clear()
        mouseClick(window.item, 100, 40)
        compare(posted.count, 1)
        compare(posted.signalArguments[0][0], "openAgentDetail")
        const info = posted.signalArguments[0][2]
        compare(info.agent.id, "ada")
        compare(info.agent.name, "Ada")
    }

    function test_cardGoldens() {
        for (const dark of [true, false]) {
            const suffix = dark ? "dark" : "light"
            let window = show(cardBody, { agent: ada({}) }, undefined, dark)
            compare(Golden.compare(window.item, "card_" + suffix), "")
            window = show(cardBody, { agent: ada({ name: "A very long agent name that goes on", xp: 0 }), hasPendingUpdate: true },
                          undefined, dark)
            compare(findChild(window.item, "name").lineCount, 1)
            compare(Golden.compare(window.item, "card_pending_" + suffix), "")
        }
    }

    function test_stripStates() {
        const window = show(stripBody, {})
        const strip = window.item
        compare(findChild(strip, "statusText").text, "Not synced yet")
        verify(!findChild(strip, "pendingRow").visible)
        strip.pendingCount = 1
        verify(findChild(strip, "pendingRow").visible)
        compare(findChild(strip, "pendingCount").text, "1")
        compare(findChild(strip, "pendingText").text, "1 update available")
        strip.pendingCount = 3
        compare(findChild(strip, "pendingText").text, "3 updates available")

        strip.syncErrorMessage = ""
        verify(!findChild(strip, "errorText").visible, "an empty error shows nothing")
        strip.syncErrorMessage = "Sync failed."
        verify(findChild(strip, "errorText").visible)

        strip.lastSyncAt = new Date(Date.now() - 20 * 60 * 1000 - 5000)
        compare(findChild(strip, "statusText").text, "Updated 20 minutes ago")
        strip.isSyncingRegistry = true
        compare(findChild(strip, "statusText").text, "Syncing...")
        verify(strip.isRefreshIconSpinning)
        strip.isSyncingRegistry = false
        verify(!strip.isRefreshIconSpinning, "nothing turns while idle")
        tryCompare(strip.syncSymbol, "rotation", 0)

        let syncs = 0, resets = 0
        strip.sync.connect(() => syncs++)
        strip.reset.connect(() => resets++)
        strip.isResettingRegistry = true
        compare(findChild(strip, "restoreLabel").text, "Restoring...")
        verify(findChild(strip, "restoreProgress").visible)
        mouseClick(findChild(strip, "restoreButton"))
        compare(resets, 0, "restoring: the button takes no click")
        strip.isResettingRegistry = false
        mouseClick(findChild(strip, "restoreButton"))
        compare(resets, 1)
        strip.isSyncDisabled = true
        mouseClick(findChild(strip, "syncButton"))
        compare(syncs, 0)
        strip.isSyncDisabled = false
        mouseClick(findChild(strip, "syncButton"))
        compare(syncs, 1)
    }

    function test_stripShownMidSyncSpins() {
        const window = show(stripBody, { isSyncingRegistry: true })
        verify(window.item.isRefreshIconSpinning)
        compare(findChild(window.item, "statusText").text, "Syncing...")
    }

    function test_stripGoldens() {
        for (const dark of [true, false]) {
            const window = show(stripBody, { pendingCount: 3, syncErrorMessage: "Registry unreachable." }, undefined, dark)
            compare(Golden.compare(window.item, "strip_" + (dark ? "dark" : "light")), "")
        }
    }

    function test_miniRows() {
        RosterFixture.clearRoster()
        RosterFixture.reload()
        let window = show(miniBody, {})
        compare(window.item.rows.count, 0)
        compare(window.item.implicitHeight, 0)

        seedParty()
        window = show(miniBody, {}, { width: 240, height: 240 })
        compare(window.item.rows.count, 6)
        const names = []
        for (let i = 0; i < 6; ++i) names.push(window.item.rows.itemAt(i).agent.name)
        compare(names, ["Nova", "Orion", "Pax", "Quill", "Rho", "Sol"])

        posted.clear()
        mouseClick(window.item.rows.itemAt(2), 40, 10)
        compare(posted.count, 1)
        compare(posted.signalArguments[0][0], "openAgentDetail")
        compare(posted.signalArguments[0][2].agent.name, "Pax")
        verify(!AgentStore.isLoading, "a loaded store is not loaded again")

        for (const dark of [true, false]) {
            window = show(miniBody, {}, { width: 240, height: 240 }, dark)
            compare(Golden.compare(window.item, "mini_" + (dark ? "dark" : "light")), "")
        }
    }

    // While a row is dragged its agent's capsule follows the pointer on the window's content item
    // (above the other rows), centred on the pointer; it goes away with the drop.
    function test_miniRowDragPreview() {
        seedParty()
        for (const dark of [true, false]) {
            const window = show(miniBody, {}, { width: 240, height: 240 }, dark)
            const row = window.item.rows.itemAt(2)
            const preview = findChild(row, "draggable").preview
            verify(!preview.visible, "no capsule before a drag")
            compare(preview.parent, window.contentItem)
            const from = row.mapToItem(window.contentItem, 40, 10)
            const to = { x: 112, y: 130 }
            mousePress(window.contentItem, from.x, from.y)
            for (let i = 1; i <= 10; ++i)
                mouseMove(window.contentItem, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10, -1, Qt.LeftButton)
            tryVerify(() => preview.visible)
            compare(findChild(preview, "name").text, "Pax")
            compare(findChild(preview, "name").textFormat, Text.PlainText)
            compare(preview.accentColor, Qt.color("#3aa55d"))
            compare(preview.x + preview.width / 2, to.x)
            compare(preview.y + preview.height / 2, to.y)
            waitForRendering(window.contentItem)
            compare(Golden.compare(window.item, "mini_drag_" + (dark ? "dark" : "light")), "")
            mouseRelease(window.contentItem, to.x, to.y)
            tryVerify(() => !preview.visible)
        }
    }

    // A name with markup stays text on the capsule.
    function test_dragPreviewShowsPlainText() {
        const window = show(previewBody, { name: "<b>Ada</b>", accentColor: "#4a8fe0" })
        compare(findChild(window.item, "name").text, "<b>Ada</b>")
        compare(findChild(window.item, "name").textFormat, Text.PlainText)
        verify(window.item.implicitWidth > 20 + 8 + 6)
        compare(window.item.implicitHeight, findChild(window.item, "name").implicitHeight + 12)
    }

    function test_agentsPage() {
        seedParty()
        RosterFixture.addAgent("Atlas", 0, "#5588cc", 4, 0.8)  // a second Atlas after the first
        RosterFixture.reload()
        for (const dark of [true, false]) {
            const window = show(pageBody, {}, { width: 784, height: 560 }, dark)
            const page = window.item
            compare(findChild(page, "partyHeader").count, "6/6 agents")
            compare(findChild(page, "benchHeader").count, "3 agents")
            const bench = page.model.bench
            compare(bench.count, 3)
            compare(page.model.slotAgents[0].name, "Nova")
            compare(page.model.slotAgents[5].name, "Sol")
            compare(Golden.compare(page, "agents_page_" + (dark ? "dark" : "light")), "")
        }
    }

    function test_dragFromTheBenchOntoAnOccupiedSlot() {
        seedParty()
        const window = show(pageBody, {}, { width: 784, height: 560 })
        const page = window.item
        const bench = page.benchGrid
        // Bench order: Atlas, zeta. Drag zeta's card onto slot 2 (Orion's).
        const card = bench.itemAtIndex(1)
        compare(card.agent.name, "zeta")
        const target = findChild(page, "slot2")
        const from = card.mapToItem(page, 60, 40)
        const to = target.mapToItem(page, 60, 40)
        mousePress(page, from.x, from.y)
        for (let i = 1; i <= 10; ++i)
            mouseMove(page, from.x + (to.x - from.x) * i / 10, from.y + (to.y - from.y) * i / 10, -1, Qt.LeftButton)
        const preview = findChild(card, "cardDraggable").preview
        verify(preview.visible, "the card's capsule follows the pointer")
        compare(findChild(preview, "name").text, "zeta")
        mouseRelease(page, to.x, to.y)
        tryVerify(() => !preview.visible)
        tryVerify(() => page.model.slotAgents[1] !== undefined && page.model.slotAgents[1].name === "zeta")
        tryCompare(findChild(page, "benchHeader"), "count", "2 agents")
        compare(page.model.partyCount, 6)
    }

    // An overlay over the cockpit hides the page too (the prompt form, an agent's detail): the
    // page keeps its section under it. Coming back to the centre is a new opening, on Agents.
    function test_theSectionAcrossAnOverlayAndAReopening() {
        const window = show(fullBody, { x: 0, y: 0, width: 1000, height: 600 }, { width: 1000, height: 600 })
        const full = window.item
        mouseClick(findChild(full, "sectionPrompts"))
        window.container.visible = false
        window.container.visible = true
        compare(full.state_.selectedSection, RosterFullState.Prompts, "an overlay is no new opening")
        compare(findChild(full, "sectionPrompts").tone, full.kivo.accent)
        full.inCentre = false
        full.inCentre = true
        compare(full.state_.selectedSection, RosterFullState.Agents, "a new opening starts on Agents")
        compare(findChild(full, "sectionAgents").tone, full.kivo.accent)
        compare(findChild(full, "sectionPrompts").tone, full.kivo.textSecondary)
    }

    function test_fullPage() {
        seedParty()
        // The row leaves 24 points at either edge: the content takes what the side columns and
        // both margins leave, up to 800.
        const widths = [[624, 0], [1000, 376], [1424, 800], [2000, 800]]
        for (const [available, content] of widths) {
            const window = show(fullBody, { x: 0, y: 0, width: available, height: 400 }, { width: available, height: 400 })
            compare(findChild(window.item, "contentArea").width, content, "page " + available)
            compare(findChild(window.item, "leftColumn").width, 220)
            compare(findChild(window.item, "rightColumn").width, 220)
            const left = findChild(window.item, "leftColumn"), right = findChild(window.item, "rightColumn")
            verify(left.mapToItem(window.item, 0, 0).x >= 24, "left margin at " + available)
            verify(right.mapToItem(window.item, right.width, 0).x <= available - 24, "right margin at " + available)
        }
        const window = show(fullBody, { x: 0, y: 0, width: 1000, height: 600 }, { width: 1000, height: 600 })
        const full = window.item
        verify(findChild(full, "registryStrip") !== null)
        full.state_.selectedSection = RosterFullState.Skills
        waitForRendering(window.contentItem)
        compare(findChild(full, "registryStrip"), null, "Skills hides the strip")
        full.state_.selectedSection = RosterFullState.Prompts
        compare(findChild(full, "registryStrip"), null, "Prompts hides the strip")
        full.state_.selectedSection = RosterFullState.Agents
        verify(findChild(full, "registryStrip") !== null)

        // A section row picks its section, and the sidebar shows the page's choice from then on.
        mouseClick(findChild(full, "sectionPrompts"))
        compare(full.state_.selectedSection, RosterFullState.Prompts)
        full.state_.selectedSection = RosterFullState.Skills
        compare(findChild(full, "sectionSkills").tone, full.kivo.accent, "the sidebar follows the page")
        compare(findChild(full, "sectionPrompts").tone, full.kivo.textSecondary)
        full.state_.selectedSection = RosterFullState.Agents

        full.state_.requestReset()
        const alert = findChild(full, "resetAlert")
        verify(alert.visible)
        compare(alert.title, "Restore Default Agents?")
        mouseClick(findChild(alert, "alertCancel"))
        verify(!full.state_.showResetConfirmation)
        verify(!full.state_.isResettingToRegistry)
    }
}
