import QtQuick
import QtTest
import Kivo
import KivoTest
import KivoDetailTest

// The whole agent detail screen over the scripted roster and review: its tabs, the live record,
// the sections registered for Harness and Party, the review card's flows, and a golden.
TestCase {
    id: testCase
    name: "AgentDetailView"
    when: windowShown
    width: 760
    height: 900
    visible: true

    Component {
        id: viewOf
        AgentDetailView {
            width: 720
            height: 880
            backend: DetailFixture.backend
            updates: DetailFixture.updates
        }
    }
    // The sections other features register: they show what they are given.
    Component {
        id: harnessSection
        Text {
            objectName: "harnessSection"
            property var agent
            color: Appearance.kivo.textSecondary
            text: "harness of " + (agent ? agent.name : "")
        }
    }
    Component {
        id: partySection
        Text {
            objectName: "partySection"
            property var agent
            color: Appearance.kivo.textSecondary
            property var participant
            text: "party " + (participant ? participant.role : "") + " of " + (agent ? agent.name : "")
        }
    }

    function open(agent, participant, forced) {
        const content = { agent: agent.toVariantMap() }
        if (participant !== undefined)
            content.participant = participant
        const view = createTemporaryObject(viewOf, testCase, { content: content })
        if (forced !== undefined)
            view.Appearance.forced = forced
        waitForRendering(view)
        return view
    }
    function init() {
        DetailFixture.clearRoster()
        DetailFixture.holdUpdates = false
        DetailFixture.takeUpdates()
        verify(AgentDetailSections.registerSection("Harness", harnessSection))
        verify(AgentDetailSections.registerSection("Party", partySection))
    }
    function cleanup() {
        AgentDetailSections.registerSection("Harness", null)
        AgentDetailSections.registerSection("Party", null)
    }

    function test_sections_take_only_the_two_tabs() {
        verify(!AgentDetailSections.registerSection("Prompt", harnessSection))
        compare(AgentDetailSections.section("Prompt"), null)
        compare(AgentDetailSections.section("Harness"), harnessSection)
    }

    function test_tabs_data() {
        return [{ tag: "plain", extra: {}, participant: undefined, tabs: ["Prompt", "Tools", "Skills", "Tuning"], first: "Prompt" },
                { tag: "harness", extra: { harnessId: "h1" }, participant: undefined,
                  tabs: ["Harness", "Prompt", "Tools", "Skills", "Tuning"], first: "Harness" },
                { tag: "participant", extra: {}, participant: { role: "critic" },
                  tabs: ["Prompt", "Tools", "Skills", "Tuning", "Party"], first: "Prompt" },
                { tag: "both", extra: { harnessId: "h1" }, participant: { role: "critic" },
                  tabs: ["Harness", "Prompt", "Tools", "Skills", "Tuning", "Party"], first: "Harness" }]
    }
    function test_tabs(data) {
        const agent = DetailFixture.agent(data.extra)
        DetailFixture.setRoster(agent)
        const view = open(agent, data.participant)
        compare(view.controller.tabs, data.tabs)
        compare(view.controller.selectedTab, data.first)
        for (const tab of data.tabs)
            verify(findChild(view.tabStrip, "tab_" + tab) !== null, tab)
        // Every section sits whole in its area (with its margins), at least 300 points tall.
        for (const tab of data.tabs) {
            mouseClick(findChild(view.tabStrip, "tab_" + tab))
            compare(view.controller.selectedTab, tab)
            verify(view.section !== null, tab)
            compare(view.sectionArea.height, Math.max(300, view.section.height) + 48, tab)
        }
    }

    // A catalog of tools far taller than the screen: the screen scrolls down to its last tool, by
    // the wheel or by the keyboard, never past its end, and the tool is equipped from there.
    function test_the_tools_tab_scrolls_to_its_last_tool_data() {
        return [{ tag: "wheel", keys: [] },
                { tag: "page down", keys: [Qt.Key_PageDown] },
                { tag: "arrow down", keys: [Qt.Key_Down] },
                { tag: "end", keys: [Qt.Key_End] }]
    }
    function test_the_tools_tab_scrolls_to_its_last_tool(data) {
        DetailFixture.connectIntegrations("tool", 40)
        const agent = DetailFixture.agent({})
        DetailFixture.setRoster(agent)
        const view = open(agent)
        mouseClick(findChild(view.tabStrip, "tab_Tools"))
        tryVerify(() => findChild(view.section, "tool_tool040") !== null)
        const last = findChild(view.section, "tool_tool040")
        waitForRendering(view)
        const shown = () => {
            const at = last.mapToItem(view, 0, 0)
            return at.y >= 0 && at.y + last.height <= view.height
        }
        verify(!shown(), "the last tool fits without scrolling: the test shows nothing")
        verify(view.sectionArea.height > 348, "the tab keeps a fixed height: " + view.sectionArea.height)
        const bottom = view.scroller.contentHeight - view.scroller.height
        for (let i = 0; i < 200 && !shown(); ++i) {
            if (data.keys.length === 0)
                mouseWheel(view, view.width / 2, view.height / 2, 0, -120)
            else
                keyClick(data.keys[0])
            wait(10)
            verify(view.scroller.contentY <= bottom + 0.5, "scrolled past the end")
        }
        tryVerify(shown, 3000, "the last tool was never brought into view")
        DetailFixture.takeCalls()
        mouseClick(last)
        wait(0)
        const calls = DetailFixture.takeCalls()
        verify(calls.indexOf("equipTool l1 tool040") >= 0, calls)
        // Home goes back to the top.
        keyClick(Qt.Key_Home)
        tryCompare(view.scroller, "contentY", 0)
    }

    function test_registered_sections_get_the_live_record_and_the_participant() {
        const agent = DetailFixture.agent({ harnessId: "h1" })
        DetailFixture.setRoster(agent)
        const view = open(agent, { role: "critic" })
        compare(view.section.objectName, "harnessSection")
        compare(view.section.text, "harness of Ada")
        DetailFixture.setRoster(DetailFixture.agent({ harnessId: "h1", name: "Ada Two" }))
        DetailFixture.publish()
        compare(view.section.text, "harness of Ada Two")
        mouseClick(findChild(view.tabStrip, "tab_Party"))
        compare(view.section.text, "party critic of Ada Two")
    }

    function test_a_publish_updates_header_strip_and_section_and_keeps_the_tab() {
        const agent = DetailFixture.agent({})
        DetailFixture.setRoster(agent)
        const view = open(agent)
        mouseClick(findChild(view.tabStrip, "tab_Tuning"))
        const section = view.section
        DetailFixture.setRoster(DetailFixture.agent({ name: "Grace", harnessId: "h1" }))
        DetailFixture.publish()
        compare(view.header.agent.name, "Grace")
        compare(view.section, section)
        compare(view.section.agent.name, "Grace")
        compare(view.controller.tabs, ["Harness", "Prompt", "Tools", "Skills", "Tuning"])
        compare(view.controller.selectedTab, "Tuning")
        waitForRendering(view)
        verify(findChild(view.tabStrip, "tab_Harness") !== null)
        // The harness id goes again: so does its tab, and the selection stays.
        DetailFixture.setRoster(DetailFixture.agent({ name: "Grace" }))
        DetailFixture.publish()
        compare(view.controller.tabs, ["Prompt", "Tools", "Skills", "Tuning"])
        compare(view.controller.selectedTab, "Tuning")
    }

    function test_an_agent_the_store_lacks_shows_as_given() {
        const view = open(DetailFixture.agent({ name: "Ghost", level: 3 }))
        compare(view.header.agent.name, "Ghost")
        compare(view.header.agent.level, 3)
        DetailFixture.publish()
        compare(view.header.agent.name, "Ghost")
    }

    function test_review_card_flows() {
        const agent = DetailFixture.agent({ pendingUpdateJson: "{\"name\": \"Ada L.\", \"accent_color\": \"red\"}" })
        DetailFixture.setRoster(agent)
        DetailFixture.holdUpdates = true
        const view = open(agent)
        verify(view.reviewCard.visible)
        compare(view.reviewCard.changes.length, 2)
        mouseClick(findChild(view.reviewCard, "acceptAllButton"))
        mouseClick(findChild(view.reviewCard, "dismissButton"))
        compare(DetailFixture.takeUpdates(), ["accept a1 name,accent_color"])
        DetailFixture.release(false, "registry offer is gone")
        compare(findChild(view.reviewCard, "errorLine").text, "registry offer is gone")
        mouseClick(findChild(findChild(view.reviewCard, "change_name"), "acceptButton"))
        compare(DetailFixture.takeUpdates(), ["accept a1 name"])
        verify(!findChild(view.reviewCard, "errorLine").visible)
        DetailFixture.release(true)
        // The reload leaves only the accent proposed.
        DetailFixture.setRoster(DetailFixture.agent({ name: "Ada L.", pendingUpdateJson: "{\"accent_color\": \"red\"}" }))
        DetailFixture.publish()
        compare(view.reviewCard.changes.length, 1)
        compare(view.reviewCard.changes[0].id, "accent_color")
    }

    function test_close_dismisses_the_overlay_once() {
        const agent = DetailFixture.agent({})
        const view = open(agent)
        const overlay = { count: 0, dismiss: function() { this.count += 1 } }
        view.overlay = overlay
        mouseClick(view.header.closeButton)
        compare(overlay.count, 1)
    }

    function test_golden_data() {
        return [{ tag: "dark", forced: Appearance.Dark }, { tag: "light", forced: Appearance.Light }]
    }
    function test_golden(data) {
        const agent = DetailFixture.agent({ name: "Ada", level: 7, xp: 0.62, harnessId: "h1",
                                            pendingUpdateJson: "{\"name\": \"Ada L.\"}" })
        DetailFixture.setRoster(agent)
        DetailFixture.holdUpdates = true
        const view = open(agent, undefined, data.forced)
        view.width = 600
        view.height = view.implicitHeight
        waitForRendering(view)
        compare(Golden.compare(view, "detail_" + data.tag), "")
    }
}
