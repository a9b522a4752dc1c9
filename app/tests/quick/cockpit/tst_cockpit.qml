import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest

// The whole cockpit in a small window: its look in both appearances, the two keys and the centre
// widget's switching.
TestCase {
    id: testCase
    name: "Cockpit"
    when: windowShown

    Component {
        id: cockpit
        Window {
            property int mode: Appearance.Dark
            property alias root: cockpitRoot
            width: 900
            height: 600
            visible: true
            CockpitRootView {
                id: cockpitRoot
                Appearance.forced: mode
                anchors.fill: parent
                orbTime: 1
            }
        }
    }

    function makeCockpit(mode) {
        HUDState.resetToDefaults()
        HUDState.isPartyExpanded = false
        HUDState.isAtticExpanded = false
        const window = createTemporaryObject(cockpit, testCase, { mode: mode })
        verify(waitForRendering(window.contentItem))
        return window
    }

    function test_golden_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }
    function test_golden(data) {
        const window = makeCockpit(data.mode)
        compare(Golden.compare(window.contentItem, "cockpit_" + data.tag), "")
    }

    function test_layers_follow_the_window() {
        const window = makeCockpit(Appearance.Dark)
        const root = window.root
        compare(root.canvasContainer.height, 490)
        compare(root.consoleBar.y, 490)
        compare(root.consoleBar.height, 120)
        window.height = 700
        tryCompare(root.canvasContainer, "height", 590)
        compare(root.consoleBar.y, 590)
        compare(root.canvasContainer.viewport.viewport, Qt.rect(0, 0, 900, 590))
    }

    function test_keys_toggle_drawers() {
        const window = makeCockpit(Appearance.Dark)
        window.requestActivate()
        tryCompare(window, "active", true)
        window.root.forceActiveFocus()
        verify(window.root.activeFocus)
        keyClick(Qt.Key_S)
        verify(HUDState.isAtticExpanded)
        keyClick(Qt.Key_S)
        verify(!HUDState.isAtticExpanded)
        keyClick(Qt.Key_Space)
        verify(HUDState.isPartyExpanded)
        keyClick(Qt.Key_Space)
        verify(!HUDState.isPartyExpanded)
    }

    function test_a_focused_field_takes_the_keys() {
        const window = makeCockpit(Appearance.Dark)
        window.requestActivate()
        tryCompare(window, "active", true)
        const input = findChild(window.root.consoleBar, "input")
        input.forceActiveFocus()
        verify(input.activeFocus)
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_Space)
        verify(!HUDState.isAtticExpanded)
        verify(!HUDState.isPartyExpanded)
        compare(window.root.consoleBar.consoleState.inputText, "s ")
    }

    function test_widget_canvas_switching() {
        const window = makeCockpit(Appearance.Dark)
        const canvas = window.root.canvasContainer.widgetCanvas
        compare(canvas.currentWidgetId, "timeline")
        verify(!canvas.showWidget("nothing", true))
        compare(canvas.currentWidgetId, "timeline")
        const timeline = canvas.hostFor("timeline")
        verify(canvas.showWidget("timeline", true))
        verify(!canvas.fading)
        verify(timeline.visible)
        // A to B and straight back: A stays, at full opacity; B goes once the fade is done.
        verify(canvas.showWidget("roster", true))
        verify(canvas.showWidget("timeline", true))
        tryCompare(canvas, "fading", false)
        verify(timeline.visible)
        compare(timeline.opacity, 1)
        verify(!canvas.hostFor("roster").visible)
        compare(canvas.hostFor("roster").opacity, 1)
        // The same instance comes back.
        verify(canvas.showWidget("roster", false))
        verify(canvas.showWidget("timeline", false))
        compare(canvas.hostFor("timeline"), timeline)
    }

    function test_swap_reaches_the_centre() {
        const window = makeCockpit(Appearance.Dark)
        HUDState.swap("roster")
        tryCompare(window.root.canvasContainer.widgetCanvas, "currentWidgetId", "roster")
    }

    function test_overlay_covers_the_widget() {
        const window = makeCockpit(Appearance.Dark)
        const container = window.root.canvasContainer
        container.setOverlayOccluding(true)
        verify(!container.widgetCanvas.visible)
        compare(container.viewport.viewport, Qt.rect(0, 0, 0, 0))
        container.setOverlayOccluding(false)
        verify(container.widgetCanvas.visible)
        compare(container.viewport.viewport, Qt.rect(0, 0, 900, 490))
    }
}
