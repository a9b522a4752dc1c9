import QtQuick
import QtQuick.Window
import QtTest
import Kivo

// The settings in the cockpit as the application makes them: the tab and the header open and close
// the settings drawer through the shared HUD state, S does too, and the section is made anew with
// each opening.
TestCase {
    id: testCase
    name: "AtticInCockpit"
    when: windowShown

    Component {
        id: cockpit
        Window {
            property alias root: cockpitRoot
            width: 900
            height: 600
            visible: true
            CockpitRootView {
                id: cockpitRoot
                anchors.fill: parent
                atticView: Component { AtticView {} }
            }
        }
    }

    function makeCockpit() {
        HUDState.resetToDefaults()
        HUDState.isAtticExpanded = false
        const window = createTemporaryObject(cockpit, null)
        verify(waitForRendering(window.contentItem))
        return window
    }

    function settle(drawer, expanded) {
        tryCompare(drawer, "animating", false)
        tryCompare(drawer, "expanded", expanded)
    }

    function test_tab_header_and_key_open_and_close_the_settings() {
        const window = makeCockpit()
        const drawer = window.root.canvasContainer.atticDrawer
        const attic = window.root.canvasContainer.atticContent
        compare(attic.isExpanded, false)
        const closedView = attic.content.view
        mouseClick(attic.tabHandle)
        compare(HUDState.isAtticExpanded, true)
        settle(drawer, true)
        compare(attic.isExpanded, true)
        verify(attic.content.view !== closedView, "opening made the section anew")
        compare(attic.content.view.objectName, "generalSection")
        mouseClick(attic.header, 300, 20)
        compare(HUDState.isAtticExpanded, false)
        settle(drawer, false)
        compare(attic.isExpanded, false)
        keyClick(Qt.Key_S)
        compare(HUDState.isAtticExpanded, true)
        settle(drawer, true)
        keyClick(Qt.Key_S)
        compare(HUDState.isAtticExpanded, false)
        settle(drawer, false)
        keyClick(Qt.Key_S)
        settle(drawer, true)
        // Flipping a setting keeps the cockpit's keys working.
        const toggle = findChild(attic.content.view, "launchAtLogin").toggle
        const before = SettingsStorage.launchAtLogin
        mouseClick(toggle)
        compare(SettingsStorage.launchAtLogin, !before)
        keyClick(Qt.Key_Space)
        compare(HUDState.isPartyExpanded, true)
        compare(SettingsStorage.launchAtLogin, !before, "Space went to the cockpit, not to the switch")
    }
}
