import QtQuick
import QtTest
import Kivo
import KivoTest

// The settings frame in the cockpit's settings drawer: its sections, the header and tab, the insets,
// the section made anew on each opening, the update tab, and its look closed and open.
TestCase {
    id: testCase
    name: "AtticFrame"
    width: 760
    height: 480
    when: windowShown
    visible: true

    // An updater delegate the test drives: the install handler clears the flag, as the real one does.
    QtObject {
        id: delegate
        property bool isUpdateReadyToInstall: false
        property bool hasImmediateInstallHandler: false
        property int installs: 0
        function runImmediateInstallHandler() {
            isUpdateReadyToInstall = false
            hasImmediateInstallHandler = false
            installs++
        }
    }

    Rectangle {
        id: area
        width: 760
        height: 480
        color: Appearance.kivo.graphBackground
        DrawerPanel {
            id: drawer
            edge: DrawerGeometry.Top
            tabSize: 36
            AtticView {
                id: attic
                anchors.fill: parent
                isExpanded: drawer.expanded
                updaterDelegate: delegate
                onToggleRequested: toggles.count++
            }
        }
    }
    QtObject { id: toggles; property int count: 0 }

    // Insets from four sides: each corner takes the widths and heights of its two sides.
    function sides(top, leading, trailing, bottom) {
        let v = attic.safeAreaInsets
        for (const [name, width, height] of [["topLeft", leading, top], ["topRight", trailing, top],
                                             ["bottomLeft", leading, bottom], ["bottomRight", trailing, bottom]]) {
            let corner = v[name]
            corner.width = width
            corner.height = height
            v[name] = corner
        }
        return v
    }

    function init() {
        drawer.setExpanded(false, false)
        attic.selectedSection = "General"
        attic.isUpdateSpinning = false
        attic.safeAreaInsets = sides(0, 0, 0, 0)
        delegate.isUpdateReadyToInstall = false
        delegate.hasImmediateInstallHandler = false
        delegate.installs = 0
        toggles.count = 0
        AtticSections.setViewUrl("Integrations", "")
        // The General section in the pictures shows these.
        SettingsStorage.launchAtLogin = false
        SettingsStorage.showInDock = true
    }

    function open() {
        drawer.setExpanded(true, false)
        waitForRendering(area)
    }

    function test_a_new_view_shows_general_and_points_down() {
        compare(attic.selectedSection, "General")
        compare(attic.content.section, "General")
        compare(findChild(attic.tabHandle, "chevron").name, "chevron.down")
        open()
        compare(findChild(attic.tabHandle, "chevron").name, "chevron.up")
    }

    function test_seven_sections_in_order() {
        const rows = attic.sidebar.rows
        const titles = []
        for (let i = 0; i < rows.count; ++i)
            titles.push(rows.itemAt(i).section)
        compare(titles, ["General", "Intelligence", "Integrations", "Harness", "Party", "Ambrel", "quorvel"])
        compare(rows.itemAt(0).isSelected, true)
    }

    function test_a_row_click_selects_its_section() {
        open()
        const row = attic.sidebar.rows.itemAt(5)
        mouseClick(row)
        compare(attic.selectedSection, "Ambrel")
        compare(attic.content.section, "Ambrel")
        verify(row.isSelected)
        verify(!attic.sidebar.rows.itemAt(0).isSelected)
        compare(toggles.count, 0)
    }

    function test_header_and_tab_ask_for_a_toggle_once_each_data() {
        return [{ tag: "header", target: () => attic.header, x: 300, y: 20 },
                { tag: "header close mark", target: () => attic.header, x: attic.header.width - 30, y: 26 },
                { tag: "tab", target: () => attic.tabHandle, x: 60, y: 18 }]
    }
    function test_header_and_tab_ask_for_a_toggle_once_each(data) {
        open()
        attic.selectedSection = "Party"
        mouseClick(data.target(), data.x, data.y)
        compare(toggles.count, 1)
        mouseClick(data.target(), data.x, data.y)
        compare(toggles.count, 2)
        compare(attic.selectedSection, "Party")
    }

    function test_only_leading_and_trailing_insets_move_the_panel_data() {
        return [{ tag: "none", top: 0, leading: 0, trailing: 0, bottom: 0, left: 20, right: 20 },
                { tag: "0 and 48", top: 0, leading: 0, trailing: 48, bottom: 0, left: 20, right: 48 },
                { tag: "top and bottom ignored", top: 90, leading: 0, trailing: 48, bottom: 70, left: 20, right: 48 },
                { tag: "both wide", top: 0, leading: 64, trailing: 31, bottom: 0, left: 64, right: 31 }]
    }
    function test_only_leading_and_trailing_insets_move_the_panel(data) {
        attic.safeAreaInsets = sides(data.top, data.leading, data.trailing, data.bottom)
        compare(attic.panel.x, data.left)
        compare(attic.width - attic.panel.x - attic.panel.width, data.right)
        compare(attic.panel.height, attic.height - 36)
    }

    function test_the_section_is_made_anew_on_each_opening_and_closing() {
        AtticSections.setViewUrl("Integrations", Qt.resolvedUrl("FixtureSection.qml"))
        attic.updater = area
        attic.selectedSection = "Integrations"
        const first = attic.content.view
        compare(first.objectName, "fixtureSection")
        compare(first.updater, area)
        open()
        const second = attic.content.view
        verify(second !== first, "opening made a new view")
        compare(second.objectName, "fixtureSection")
        compare(attic.selectedSection, "Integrations")
        waitForRendering(area)
        verify(attic.content.view === second, "a frame alone keeps it")
        drawer.setExpanded(false, false)
        verify(attic.content.view !== second, "closing made a new view")
        attic.updater = null
    }

    function test_sections_without_a_view_show_their_symbol_and_title() {
        attic.selectedSection = "Integrations"
        const header = attic.content.view.children[0]
        compare(header.title, "Integrations")
        compare(header.icon, "puzzlepiece.extension")
        // Every section of the sidebar has its view now; the placeholder shows for a name that has none.
        compare(AtticSections.viewUrl("Integrations").toString().endsWith("/Attic/Sections/IntegrationsAtticSection.qml"), true)
        attic.selectedSection = "Elsewhere"
        compare(AtticSections.viewUrl("Elsewhere"), "")
        compare(attic.content.view.children[0].title, "Elsewhere")
        attic.selectedSection = "General"
        compare(AtticSections.viewUrl("Harness").toString().endsWith("/Attic/Sections/HarnessAtticSection.qml"), true)
        compare(AtticSections.viewUrl("General").toString().endsWith("/Attic/Sections/GeneralAtticSection.qml"), true)
    }

    function test_update_tab_follows_the_delegate_and_installs_once() {
        verify(!attic.updateTab.visible)
        delegate.hasImmediateInstallHandler = true
        delegate.isUpdateReadyToInstall = true
        tryCompare(attic.updateTab, "visible", true)
        tryCompare(attic.updateTab, "opacity", 1)
        compare(attic.updateTab.scale, 1)
        compare(attic.updateTab.x, attic.tabHandle.x + 120 + 100)
        mouseClick(attic.updateTab)
        verify(attic.isUpdateSpinning)
        compare(delegate.installs, 1)
        tryCompare(attic.updateTab, "visible", false)
        mouseClick(attic.updateTab)
        compare(delegate.installs, 1, "a leaving tab takes no click")
    }

    function test_update_tab_without_a_handler_only_spins() {
        delegate.isUpdateReadyToInstall = true
        tryCompare(attic.updateTab, "opacity", 1)
        mouseClick(attic.updateTab)
        verify(attic.isUpdateSpinning)
        compare(delegate.installs, 0)
        verify(attic.updateTab.visible)
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }
    function test_goldens(data) {
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "attic_closed_" + data.tag), "")
        open()
        compare(Golden.compare(area, "attic_open_" + data.tag), "")
        area.Appearance.forced = Appearance.System
    }
}
