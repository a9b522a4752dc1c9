import QtQuick
import QtTest
import Kivo
import KivoTest
import KivoLoadoutTest

// The loadout bar and the four sections over the scripted backend, in a small host with tabs as
// the agent detail view will hold them: goldens, and what the user's clicks, keys and drags call.
TestCase {
    id: testCase
    name: "LoadoutSections"
    when: windowShown
    width: 600
    height: 680
    visible: true

    readonly property var skills: [{ id: "s1", name: "Summarise", description: "Short notes from long text", eager: true },
                                   { id: "s2", name: "Translate", eager: false }]
    readonly property var tools: [{ id: "t1", name: "Fetch", description: "Reads web pages" }]

    function agentOf(extra) {
        const given = { loadoutId: "l1", loadoutName: "Main", systemPrompt: "You are terse.", temperature: 1.2,
                       skills: skills, tools: tools }
        for (const k in extra)
            given[k] = extra[k]
        return LoadoutFixture.agent(given)
    }

    Component {
        id: host
        // The detail view's stand-in: the bar over one tab's section; Escape closes it.
        Rectangle {
            id: view
            property var agent
            property string tab: "prompt"
            property bool open: true
            readonly property alias bar: bar
            readonly property Item section: content.item
            width: 600
            height: 300
            color: Appearance.kivo.backgroundDark
            focus: true
            Keys.onEscapePressed: view.open = false

            LoadoutBar {
                id: bar
                width: parent.width
                agent: view.agent
                backend: LoadoutFixture.backend
            }
            Loader {
                id: content
                x: 16
                y: bar.height + 12
                width: parent.width - 32
                active: view.open
                sourceComponent: ({ prompt: promptTab, tuning: tuningTab, skills: skillsTab, tools: toolsTab })[view.tab]
            }
            Component { id: promptTab; PromptSection { agent: view.agent; backend: LoadoutFixture.backend } }
            Component { id: tuningTab; TuningSection { agent: view.agent; backend: LoadoutFixture.backend } }
            Component { id: skillsTab; SkillsSection { agent: view.agent; backend: LoadoutFixture.backend } }
            Component { id: toolsTab; ToolsSection { agent: view.agent; backend: LoadoutFixture.backend } }
        }
    }

    function makeHost(tab, agent, forced, height) {
        const view = createTemporaryObject(host, testCase, { tab: tab, agent: agent || agentOf({}), height: height || 300 })
        if (forced !== undefined)
            view.Appearance.forced = forced
        view.forceActiveFocus()
        waitForRendering(view)
        LoadoutFixture.takeCalls()
        return view
    }

    function init() {
        LoadoutFixture.setLoadouts([{ id: "l1", name: "Main", isActive: true }, { id: "l2", name: "Spare", isActive: false }])
        LoadoutFixture.setSkills([{ id: "c2", name: "beta" }, { id: "c1", name: "Alpha", description: "First of the list" },
                                  { id: "s1", name: "Summarise" }])
        LoadoutFixture.setIntegrations([{ id: "i2", name: "zeta", description: "   " }, { id: "i1", name: "Alpha" },
                                        { id: "t1", name: "Fetch" }])
        LoadoutFixture.refuse([])
        LoadoutFixture.setRefusedParameters({})
        LoadoutFixture.takeCalls()
    }

    function test_goldens_data() {
        return [{ tag: "prompt_dark", tab: "prompt", forced: Appearance.Dark, height: 260 },
                { tag: "tuning_dark", tab: "tuning", forced: Appearance.Dark, height: 140 },
                { tag: "tuning_refused_dark", tab: "tuning", forced: Appearance.Dark, height: 140, refused: ["temperature", "top_p"] },
                { tag: "skills_dark", tab: "skills", forced: Appearance.Dark, height: 330 },
                { tag: "tools_dark", tab: "tools", forced: Appearance.Dark, height: 680 },
                { tag: "tools_light", tab: "tools", forced: Appearance.Light, height: 680 },
                { tag: "tools_no_loadout_dark", tab: "tools", forced: Appearance.Dark, height: 680, loadoutId: "" }]
    }
    function test_goldens(data) {
        const extra = data.loadoutId === undefined ? {} : { loadoutId: data.loadoutId, loadoutName: "Default" }
        if (data.refused !== undefined)
            LoadoutFixture.setRefusedParameters({ "agent-1": data.refused })
        const view = makeHost(data.tab, agentOf(extra), data.forced, data.height)
        compare(Golden.compare(view, "section_" + data.tag), "")
    }

    function test_typed_prompt_is_saved_on_the_way_out_data() {
        return [{ tag: "tab switch", leave: view => { view.tab = "tuning" } },
                { tag: "Escape", leave: view => { keyClick(Qt.Key_Escape) } }]
    }
    function test_typed_prompt_is_saved_on_the_way_out(data) {
        const view = makeHost("prompt")
        const editor = findChild(view.section, "promptEditor")
        compare(editor.text, "You are terse.")
        editor.text = "You are brief."
        compare(LoadoutFixture.takeCalls(), [])
        view.forceActiveFocus()
        data.leave(view)
        wait(0)
        compare(LoadoutFixture.takeCalls(), ["save l1 system_prompt \"You are brief.\"", "refresh",
                                             "loadouts agent-1"])
    }

    function test_tuning_slider_moves_save_hydration_does_not() {
        const view = makeHost("tuning")
        const slider = findChild(view.section, "temperatureSlider")
        fuzzyCompare(slider.value, 1.2, 1e-9)
        compare(LoadoutFixture.takeCalls(), [])
        slider.forceActiveFocus()
        keyClick(Qt.Key_Right)
        wait(0)
        compare(LoadoutFixture.takeCalls(), ["save l1 temperature 1.25"])
        // A refused move: the slider shows the stored value again.
        LoadoutFixture.refuse(["save"])
        keyClick(Qt.Key_Right)
        wait(0)
        compare(LoadoutFixture.takeCalls(), ["save l1 temperature 1.3"])
        fuzzyCompare(slider.value, 1.2, 1e-9)
        compare(findChild(view.section, "temperatureText").text, "1.2")
    }

    function test_eager_switch_reports_flips_and_shows_refused_ones_again() {
        const view = makeHost("skills")
        const eager = findChild(view.section, "eager")
        verify(eager.checked)
        LoadoutFixture.refuse(["eager"])
        mouseClick(eager)
        wait(0)
        compare(LoadoutFixture.takeCalls(), ["eager l1 s1 false"])
        verify(findChild(view.section, "eager").checked)
        // A flag that comes with a reload is shown and not written back.
        view.agent = agentOf({ skills: [{ id: "s1", name: "Summarise", eager: false }] })
        wait(0)
        verify(!findChild(view.section, "eager").checked)
        compare(LoadoutFixture.takeCalls(), [])
    }

    function test_tool_tiles_click_and_drag_data() {
        return [{ tag: "click a catalogue tile", loadoutId: "l1", drag: false, calls: ["equipTool l1 i1", "refresh", "loadouts agent-1"] },
                { tag: "drag a catalogue tile onto Equipped", loadoutId: "l1", drag: true, calls: ["equipTool l1 i1", "refresh", "loadouts agent-1"] },
                { tag: "no active loadout", loadoutId: "", drag: false, calls: [] },
                { tag: "no active loadout, drag", loadoutId: "", drag: true, calls: [] }]
    }
    function test_tool_tiles_click_and_drag(data) {
        const view = makeHost("tools", agentOf({ loadoutId: data.loadoutId }), undefined, 680)
        const equippedPart = findChild(view.section, "equippedPart")
        const catalogue = findChild(view.section, "cataloguePart")
        // The first catalogue tile is Alpha (sorted).
        const area = findChild(catalogue, "tileArea")
        if (data.drag) {
            const target = equippedPart.mapToItem(area, 40, 40)
            mousePress(area, 20, 20)
            for (let i = 1; i <= 10; ++i)
                mouseMove(area, 20 + (target.x - 20) * i / 10, 20 + (target.y - 20) * i / 10)
            mouseRelease(area, target.x, target.y)
        } else {
            mouseClick(area)
        }
        wait(0)
        compare(LoadoutFixture.takeCalls(), data.calls)
    }

    // The workspace's tools are equipped until switched off: a tap on their tile switches them
    // off and puts it in the catalog, a tap there switches them on again.
    function test_tools_switch_the_workspace() {
        const view = makeHost("tools", agentOf({ loadoutId: "l1" }), undefined, 680)
        const tile = (part, name) => findChild(findChild(view.section, part), name)
        verify(tile("equippedPart", "workspaceTools").visible)
        verify(!tile("cataloguePart", "workspaceToolsOff").visible)
        compare(tile("equippedPart", "workspaceTools").tool.name, "Kivo workspace")
        LoadoutFixture.takeCalls()
        mouseClick(tile("equippedPart", "workspaceTools"))
        tryVerify(() => tile("cataloguePart", "workspaceToolsOff").visible)
        verify(!tile("equippedPart", "workspaceTools").visible)
        mouseClick(tile("cataloguePart", "workspaceToolsOff"))
        tryVerify(() => tile("equippedPart", "workspaceTools").visible)
        const calls = LoadoutFixture.takeCalls().filter(c => c.startsWith("workspaceTools"))
        compare(calls, ["workspaceTools l1 off", "workspaceTools l1 on"])
    }

    // With nothing equipped and the workspace's tools off, the equipped part says so.
    function test_tools_nothing_equipped_says_no_tools() {
        const view = makeHost("tools", agentOf({ loadoutId: "l1", tools: [] }), undefined, 680)
        const empty = findChild(findChild(view.section, "equippedPart"), "noEquippedTools")
        verify(!empty.visible)
        mouseClick(findChild(findChild(view.section, "equippedPart"), "workspaceTools"))
        tryVerify(() => empty.visible)
        compare(empty.message, "No tools")
        // The backend keeps the switch: on again for the tests after this one.
        mouseClick(findChild(findChild(view.section, "cataloguePart"), "workspaceToolsOff"))
        tryVerify(() => !empty.visible)
        LoadoutFixture.takeCalls()
    }

    function test_tuning_shows_only_a_temperature_the_model_takes_data() {
        return [{ tag: "takes it", refused: ["reasoning_effort"], slider: true, note: "" },
                { tag: "refuses it", refused: ["temperature", "top_p"], slider: false,
                  note: "This model sets its own temperature." }]
    }
    function test_tuning_shows_only_a_temperature_the_model_takes(data) {
        LoadoutFixture.setRefusedParameters({ "agent-1": data.refused })
        const view = makeHost("tuning")
        const slider = findChild(view.section, "temperatureSlider")
        const note = findChild(view.section, "temperatureNote")
        compare(slider.visible, data.slider)
        compare(findChild(view.section, "temperatureText").visible, data.slider)
        compare(note.visible, !data.slider)
        compare(note.text, data.note)
        compare(LoadoutFixture.takeCalls(), [])
    }

    function test_bar_menu_sheet_and_delete() {
        const view = makeHost("tuning")
        const picker = view.bar.picker
        picker.menu.open()
        compare(picker.menu.count, 2)
        picker.menu.itemAt(1).triggered()
        compare(LoadoutFixture.takeCalls(), ["activate l2", "refresh", "loadouts agent-1"])
        picker.menu.close()

        mouseClick(findChild(view.bar, "createLoadout"))
        tryCompare(picker.sheet, "opened", true)
        verify(!findChild(picker.sheet.contentItem, "createNewLoadout").enabled)
        picker.sheet.nameField.text = " Night "
        mouseClick(findChild(picker.sheet.contentItem, "createNewLoadout"))
        wait(0)
        compare(LoadoutFixture.takeCalls(), ["create agent-1  Night ", "refresh", "loadouts agent-1",
                                             "activate new- Night ", "refresh", "loadouts agent-1"])
        tryCompare(picker.sheet, "visible", false)

        mouseClick(findChild(view.bar, "deleteLoadout"))
        tryCompare(picker.deleteConfirmation, "opened", true)
        compare(view.bar.controller.deleteMessage, "Are you sure you want to delete \"Main\"? This action cannot be undone.")
        mouseClick(findChild(picker.deleteConfirmation.footer, "confirmDelete"))
        wait(0)
        compare(LoadoutFixture.takeCalls(), ["delete l1", "refresh", "loadouts agent-1"])
    }

    function test_sheet_and_confirmation_goldens() {
        const view = makeHost("tuning", undefined, Appearance.Dark)
        const picker = view.bar.picker
        picker.sheet.open()
        tryCompare(picker.sheet, "opened", true)
        picker.sheet.nameField.text = "Night shift"
        picker.sheet.nameField.focus = false  // no blinking cursor in the picture
        waitForRendering(view)
        compare(Golden.compare(picker.sheet.contentItem.parent, "new_loadout_sheet_dark"), "")
        picker.sheet.close()
        tryCompare(picker.sheet, "visible", false)
        picker.deleteConfirmation.open()
        tryCompare(picker.deleteConfirmation, "opened", true)
        waitForRendering(view)
        compare(Golden.compare(picker.deleteConfirmation.contentItem.parent, "delete_confirmation_dark"), "")
        picker.deleteConfirmation.close()
    }

    function test_bar_golden() {
        const view = makeHost("tuning", undefined, Appearance.Dark)
        compare(Golden.compare(view.bar, "loadout_bar_dark"), "")
    }
}
