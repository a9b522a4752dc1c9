import QtQuick
import QtTest
import Kivo
import KivoTest

// The Harness settings views: the tab strip and terminal buttons, the generic setup panel and its
// edge cases, the agent harness form over a scripted form.
TestCase {
    id: testCase
    name: "HarnessViews"
    width: 480
    height: 560
    when: windowShown
    visible: true

    Rectangle {
        id: strip
        width: 420
        height: 96
        color: Appearance.kivo.backgroundLight
        Column {
            x: 10
            y: 10
            spacing: 12
            Row {
                HarnessTab { harness: ({id: "claude-code", name: "Claude Code"}); isSelected: true; isConfigured: true }
                HarnessTab { id: plainTab; harness: ({id: "codex", name: "codex"}); isConfigured: true }
                HarnessTab { harness: ({id: "aider", name: "Aider"}) }
            }
            Row {
                spacing: 8
                TerminalButton { displayName: "Terminal"; isSelected: true }
                TerminalButton { displayName: "Kitty" }
            }
        }
    }

    Component {
        id: genericPanel
        Rectangle {
            property alias panel: panel
            width: 440
            height: panel.implicitHeight
            color: Appearance.kivo.backgroundDark
            GenericHarnessSetup {
                id: panel
                width: 440
            }
        }
    }

    // A form that shows what it is given and records what it is asked to write.
    QtObject {
        id: scripted
        property bool isEmpty: false
        property string notes: ""
        property var calls: []
        property var groups: [
            {name: "General", rows: [
                {key: "model", label: "Model", description: "Model used for new sessions.", kind: "enum", editable: true,
                 value: "b", options: [{value: "a", label: "Alpha"}, {value: "b", label: "Beta"}]},
                {key: "verbose", label: "Verbose", description: "", kind: "bool", editable: true, value: true},
                {key: "hooks", label: "Hooks", description: "Set by the registry.", kind: "string", editable: false,
                 value: "", placeholder: "none"}]},
            {name: "Tools", rows: [
                {key: "allow", label: "Allowed", description: "", kind: "string_array", editable: true, items: ["git", "ls"]}]}]
        function chooseOption(k, v) { calls.push("option " + k + " " + v) }
        function setSwitch(k, v) { calls.push("switch " + k + " " + v) }
        function editText(k, v) { calls.push("text " + k + " " + v) }
        function addItem(k, v) { calls.push("add " + k + " " + v); return true }
        function removeItem(k, i) { calls.push("remove " + k + " " + i) }
        function flush() {}
    }
    Component {
        id: formView
        Rectangle {
            property alias section: section
            width: 440
            height: 330
            color: Appearance.kivo.backgroundDark
            HarnessSection {
                id: section
                x: 12
                y: 12
                width: 416
                height: 306
                form: scripted
            }
        }
    }

    function test_tabs_golden() {
        waitForRendering(strip)
        compare(Golden.compare(strip, "harness_tabs"), "")
    }

    function test_tab_click() {
        let clicks = 0
        plainTab.clicked.connect(() => clicks++)
        mouseClick(plainTab)
        compare(clicks, 1)
    }

    function test_generic_panel_golden() {
        const box = createTemporaryObject(genericPanel, testCase)
        box.panel.harness = {id: "aider", name: "Aider", description: "AI pair programming in your terminal.",
                             binaryName: "aider", homepageUrl: "https://aider.chat"}
        box.panel.detectedPaths = ["/usr/local/bin/aider"]
        waitForRendering(box)
        compare(box.panel.frame.status, "missing")
        verify(findChild(box.panel, "installLink").visible)
        verify(findChild(box.panel, "chips").visible)  // one detected path is enough here
        compare(Golden.compare(box, "harness_generic_panel"), "")
    }

    function test_generic_panel_edges() {
        const box = createTemporaryObject(genericPanel, testCase)
        const panel = box.panel
        panel.harness = {id: "x", name: "X", binaryName: "x", homepageUrl: "ftp://example.com"}
        compare(findChild(panel, "description").text, "No description provided.")
        compare(findChild(panel, "chips").visible, false)
        compare(panel.showsInstallLink, false)  // only http and https pages
        panel.harness = {id: "x", name: "X", binaryName: "x", homepageUrl: "https://example.com/x"}
        verify(panel.showsInstallLink)
        let edited = []
        panel.pathEdited.connect(p => edited.push(p))
        const field = findChild(panel, "pathField")
        field.forceActiveFocus()
        keyClick(Qt.Key_Slash)
        compare(edited, ["/"])
        compare(panel.frame.status, "invalid")
        compare(panel.showsInstallLink, false)
        let toggles = []
        panel.enabledToggled.connect(v => toggles.push(v))
        mouseClick(findChild(panel, "enabledSwitch"))
        compare(toggles, [false])
        verify(findChild(panel, "enabledSwitch").checked)  // follows isEnabled, which the owner keeps
    }

    function test_form_golden_and_edits() {
        const box = createTemporaryObject(formView, testCase)
        waitForRendering(box)
        compare(Golden.compare(box, "harness_form"), "")
        scripted.calls = []
        mouseClick(findChild(box.section, "switch_verbose"))
        compare(scripted.calls, ["switch verbose false"])
        const disabled = findChild(box.section, "text_hooks")
        verify(!disabled.enabled)
    }

    // What beats the settings (ZeroClaw's environment overrides) is said above them.
    function test_form_notes() {
        const box = createTemporaryObject(formView, testCase)
        const notes = findChild(box.section, "formNotes")
        verify(!notes.visible)
        scripted.notes = "ZEROCLAW_x is set in Kivo's environment"
        verify(notes.visible)
        compare(notes.text, "ZEROCLAW_x is set in Kivo's environment")
        scripted.notes = ""
    }

    Component {
        id: sectionView
        HarnessAtticSection { width: 460 }
    }

    // Without a core the section lists no harness, scans nothing and still offers the terminals.
    function test_section_without_harnesses() {
        const section = createTemporaryObject(sectionView, testCase)
        verify(findChild(section, "noHarnesses").visible)
        compare(section.controller.selectedTab, "")
        compare(section.controller.pendingScans, 0)
        verify(findChild(section, "terminals") !== null)
        // The empty panel offers the sync it names; without a core the outcome is its failure.
        const sync = findChild(section, "syncRegistryButton")
        verify(sync.visible && sync.enabled)
        mouseClick(sync)
        tryVerify(function() { return !section.controller.syncing && section.controller.syncFailed }, 5000)
        const message = findChild(section, "syncMessage")
        verify(message.visible)
        verify(message.text.indexOf("Registry sync failed: ") === 0, message.text)
    }

    QtObject {
        id: fakeSection
        property string selectedPanelUrl: "qrc:/qt/qml/Kivo/Attic/Sections/Harness/GenericHarnessSetup.qml"
        property string selectedPath: "/opt/none"
        property var selectedDetectedPaths: []
        property bool selectedEnabled: false
        property var calls: []
        function setPath(id, p) { calls.push("path " + id + " " + p) }
        function setEnabled(id, v) { calls.push("enabled " + id + " " + v) }
        function scanForHarnesses() { calls.push("scan") }
    }
    Component {
        id: routerView
        HarnessSetupRouter { width: 440; section: fakeSection }
    }

    // The panel starts with its harness, path and flag, hands edits to the section, and is made
    // anew for another harness.
    function test_router_hands_the_harness_over() {
        const router = createTemporaryObject(routerView, testCase, {harness: {id: "aider", name: "Aider", binaryName: "aider"}})
        verify(router.item !== null)
        compare(router.item.frame.harness.id, "aider")
        compare(router.item.frame.status, "invalid")
        compare(router.item.isEnabled, false)
        fakeSection.calls = []
        router.item.pathEdited("/usr/bin/aider")
        mouseClick(findChild(router.item, "enabledSwitch"))
        compare(fakeSection.calls, ["path aider /usr/bin/aider", "enabled aider true"])
        const first = router.item
        router.harness = {id: "goose", name: "Goose", binaryName: "goose"}
        verify(router.item !== first)
        compare(router.item.frame.harness.id, "goose")
    }

    QtObject {
        id: tabbedSection
        property string selectedTab: "goose"
        property string selectedPanelUrl: "qrc:/qt/qml/Kivo/Attic/Sections/Harness/GenericHarnessSetup.qml"
        property string selectedPath: "/opt/none"
        property var selectedDetectedPaths: []
        property bool selectedEnabled: false
        function setPath(id, p) {}
        function setEnabled(id, v) {}
        function scanForHarnesses() {}
    }
    Component {
        id: tabbedRouterView
        HarnessSetupRouter { width: 440; section: tabbedSection }
    }

    // A harness that is not the selected tab's (the tab changed first) gets no panel: its panel
    // would save what is typed for the other tab's program.
    function test_router_makes_a_panel_only_for_the_selected_tabs_harness() {
        const router = createTemporaryObject(tabbedRouterView, testCase, {harness: {id: "aider", name: "Aider", binaryName: "aider"}})
        compare(router.item, null)
        router.harness = {id: "goose", name: "Goose", binaryName: "goose"}
        verify(router.item !== null)
        compare(router.item.frame.harness.id, "goose")
    }

    function test_form_empty() {
        scripted.isEmpty = true
        const box = createTemporaryObject(formView, testCase)
        verify(findChild(box.section, "emptyForm").visible)
        scripted.isEmpty = false
    }
}
