import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest

// The whole cockpit in a small window: its look in both appearances (closed, each drawer open, an
// overlay shown), the two keys, the drawers' views and the centre widget's switching.
TestCase {
    id: testCase
    name: "Cockpit"
    when: windowShown

    Component {
        id: cockpit
        Window {
            id: cockpitWindow
            property int mode: Appearance.Dark
            property Component partyView: null
            property Component atticView: null
            property alias root: cockpitRoot
            width: 900
            height: 600
            visible: true
            CockpitRootView {
                id: cockpitRoot
                Appearance.forced: mode
                anchors.fill: parent
                orbTime: 1
                partyView: cockpitWindow.partyView
                atticView: cockpitWindow.atticView
            }
        }
    }

    // A party view that keeps what the console sends, as the real one does.
    Component {
        id: fixtureParty
        Item {
            property bool isExpanded
            property hudSafeInsets safeAreaInsets
            property var messages: []
            signal toggleRequested()
            Connections {
                target: NotificationCenter
                function onPosted(name, object, info) {
                    if (name === "consoleInput" && info.text !== undefined)
                        messages = messages.concat([info.text])
                }
            }
        }
    }
    // A settings view with a text field.
    Component {
        id: fixtureAttic
        Item {
            property bool isExpanded
            property hudSafeInsets safeAreaInsets
            signal toggleRequested()
            TextInput { objectName: "atticField"; y: 40; width: 200; height: 20 }
        }
    }
    Component {
        id: fixtureMini
        Rectangle {
            implicitWidth: 110
            implicitHeight: 30
            color: "transparent"
            border.color: Appearance.kivo.borderSubtle
            Text { anchors.centerIn: parent; text: "mini"; color: Appearance.kivo.textSecondary; font.pixelSize: 10 }
        }
    }
    Component {
        id: fixtureOverlay
        Item {
            property var overlay
            implicitWidth: 260
            implicitHeight: 120
            Text {
                x: 24; y: 24
                text: "Detail view"
                font.pixelSize: 16
                font.bold: true
                color: Appearance.kivo.textPrimary
            }
        }
    }
    // A full view with a text field, for the focus rules of the centre widget.
    Component {
        id: fixtureFull
        Item {
            TextInput { objectName: "widgetField"; width: 200; height: 20 }
        }
    }
    Component {
        id: bareDrawer
        DrawerPanel {}
    }

    function initTestCase() {
        for (const id of ["timeline", "roster", "actions", "command", "lifeMap"])
            WidgetCatalogue.registerViews(id, id === "command" ? fixtureFull : null, fixtureMini)
        OverlayRegistry.registerView("promptCreation", fixtureOverlay)
    }

    function makeCockpit(mode, views) {
        HUDState.resetToDefaults()
        HUDState.isPartyExpanded = false
        HUDState.isAtticExpanded = false
        // Windows of their own (no parent): none counts as active through the test's window.
        const window = createTemporaryObject(cockpit, null, Object.assign({ mode: mode }, views || {}))
        verify(waitForRendering(window.contentItem))
        return window
    }

    function settle(window) {
        const container = window.root.canvasContainer
        tryCompare(container.partyDrawer, "animating", false)
        tryCompare(container.atticDrawer, "animating", false)
        waitForRendering(window.contentItem)
    }

    function test_golden_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }
    function test_golden(data) {
        const window = makeCockpit(data.mode)
        compare(Golden.compare(window.contentItem, "cockpit_" + data.tag), "")
        HUDState.isAtticExpanded = true
        settle(window)
        compare(Golden.compare(window.contentItem, "cockpit_attic_" + data.tag), "")
        HUDState.isAtticExpanded = false
        HUDState.isPartyExpanded = true
        settle(window)
        compare(Golden.compare(window.contentItem, "cockpit_party_" + data.tag), "")
        HUDState.isPartyExpanded = false
        settle(window)
        NotificationCenter.post("openPromptCreation")
        tryVerify(() => window.root.overlayLayer.controller.active)
        verify(waitForRendering(window.contentItem))
        compare(Golden.compare(window.contentItem, "cockpit_overlay_" + data.tag), "")
        window.root.overlayLayer.controller.dismiss()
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

    // An overlay holds the keyboard: the drawers' keys typed over it open nothing behind it, and
    // Escape still closes it.
    function test_an_overlay_keeps_the_drawers_keys() {
        const window = makeCockpit(Appearance.Dark)
        window.requestActivate()
        tryCompare(window, "active", true)
        NotificationCenter.post("openPromptCreation")
        tryVerify(() => window.root.overlayLayer.controller.active)
        verify(window.root.overlayLayer.activeFocus)
        keyClick(Qt.Key_S)
        keyClick(Qt.Key_Space)
        verify(!HUDState.isAtticExpanded)
        verify(!HUDState.isPartyExpanded)
        keyClick(Qt.Key_Escape)
        tryVerify(() => !window.root.overlayLayer.controller.active)
        verify(window.root.activeFocus)
        keyClick(Qt.Key_S)
        verify(HUDState.isAtticExpanded)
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
        // During a fade only the view coming in takes input.
        verify(canvas.showWidget("roster", true))
        verify(canvas.fading)
        verify(timeline.visible && !timeline.enabled)
        verify(canvas.hostFor("roster").enabled)
        // A to B and straight back: A stays, at full opacity; B goes once the fade is done.
        verify(canvas.showWidget("timeline", true))
        verify(timeline.enabled && !canvas.hostFor("roster").enabled)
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

    // A full view that counts its comings to and leavings of the centre.
    Component {
        id: centreView
        Item {
            property bool inCentre: true
            property int changes: 0
            onInCentreChanged: changes++
        }
    }

    // The overlay hides the centre widget without taking it from the centre.
    function test_overlay_covers_the_widget() {
        WidgetCatalogue.registerViews("timeline", centreView, fixtureMini)
        const window = makeCockpit(Appearance.Dark)
        const container = window.root.canvasContainer
        const view = container.widgetCanvas.hostFor("timeline").view
        verify(view.inCentre)
        container.setOverlayOccluding(true)
        verify(!container.widgetCanvas.visible)
        compare(container.viewport.viewport, Qt.rect(0, 0, 0, 0))
        verify(view.inCentre)
        container.setOverlayOccluding(false)
        verify(container.widgetCanvas.visible)
        compare(container.viewport.viewport, Qt.rect(0, 0, 900, 490))
        compare(view.changes, 0, "an overlay is no leaving of the centre")
        verify(container.widgetCanvas.showWidget("roster", false))
        verify(!view.inCentre)
        verify(container.widgetCanvas.showWidget("timeline", false))
        verify(view.inCentre)
        compare(view.changes, 2)
        WidgetCatalogue.registerViews("timeline", null, fixtureMini)
    }

    function test_modifiers_do_not_matter_data() {
        return [{ tag: "shift-S", key: Qt.Key_S, modifiers: Qt.ShiftModifier, flag: "isAtticExpanded" },
                { tag: "shift-space", key: Qt.Key_Space, modifiers: Qt.ShiftModifier, flag: "isPartyExpanded" },
                { tag: "control-S", key: Qt.Key_S, modifiers: Qt.ControlModifier, flag: "isAtticExpanded" },
                { tag: "alt-space", key: Qt.Key_Space, modifiers: Qt.AltModifier, flag: "isPartyExpanded" }]
    }
    function test_modifiers_do_not_matter(data) {
        const window = makeCockpit(Appearance.Dark)
        window.requestActivate()
        tryCompare(window, "active", true)
        window.root.forceActiveFocus()
        // Shift also starts push-to-talk, which focuses the empty input: the keys still toggle, twice.
        keyClick(data.key, data.modifiers)
        verify(HUDState[data.flag])
        keyClick(data.key, data.modifiers)
        verify(!HUDState[data.flag])
        const console = window.root.consoleBar.consoleState
        compare(console.inputText, "")
        verify(!console.isListening)
        compare(window.activeFocusItem, window.root)
    }

    function test_shift_in_the_input_still_types_capitals() {
        const window = makeCockpit(Appearance.Dark)
        window.requestActivate()
        tryCompare(window, "active", true)
        const input = findChild(window.root.consoleBar, "input")
        input.forceActiveFocus()
        keyClick(Qt.Key_S, Qt.ShiftModifier)
        verify(!HUDState.isAtticExpanded)
        compare(window.root.consoleBar.consoleState.inputText.toLowerCase(), "s")
    }

    function test_party_view_hears_the_console_while_closed() {
        const window = makeCockpit(Appearance.Dark, { partyView: fixtureParty })
        const container = window.root.canvasContainer
        const party = container.partyContent
        verify(party)
        verify(!container.partyDrawer.expanded)
        verify(!party.isExpanded)
        NotificationCenter.post("consoleInput", null, { text: "hello party" })
        compare(party.messages, ["hello party"])
        // Opening and closing keep the same view.
        HUDState.isPartyExpanded = true
        tryCompare(party, "isExpanded", true)
        HUDState.isPartyExpanded = false
        settle(window)
        verify(!party.isExpanded)
        compare(container.partyContent, party)
        compare(party.messages, ["hello party"])
    }

    function test_drawer_views_ask_for_toggles() {
        const window = makeCockpit(Appearance.Dark, { partyView: fixtureParty, atticView: fixtureAttic })
        const container = window.root.canvasContainer
        container.atticContent.toggleRequested()
        verify(HUDState.isAtticExpanded)
        container.partyContent.toggleRequested()
        verify(HUDState.isPartyExpanded)
    }

    function test_closing_drawer_gives_the_keyboard_back() {
        const window = makeCockpit(Appearance.Dark, { atticView: fixtureAttic })
        window.requestActivate()
        tryCompare(window, "active", true)
        HUDState.isAtticExpanded = true
        settle(window)
        const field = findChild(window.root.canvasContainer.atticContent, "atticField")
        field.forceActiveFocus()
        verify(field.activeFocus)
        HUDState.isAtticExpanded = false
        compare(window.activeFocusItem, window.root)
        settle(window)
        keyClick(Qt.Key_S)
        verify(HUDState.isAtticExpanded)
    }

    function test_reopening_while_closing_finishes_closing_first() {
        const window = makeCockpit(Appearance.Dark)
        const drawer = window.root.canvasContainer.partyDrawer
        HUDState.isPartyExpanded = true
        settle(window)
        const spy = createTemporaryObject(signalSpy, testCase, { target: drawer, signalName: "expandedChanged" })
        HUDState.isPartyExpanded = false
        verify(drawer.animating)
        verify(drawer.expanded, "a closing drawer still counts as open")
        HUDState.isPartyExpanded = true
        verify(drawer.expanded)
        // It shuts (false), then opens again (true) and ends open, as the shared state says.
        tryVerify(() => spy.count === 2 && !drawer.animating)
        verify(drawer.expanded)
        compare(drawer.y, 0)
        verify(drawer.visible)
    }

    function test_closing_while_opening_and_opening_without_parent() {
        const window = makeCockpit(Appearance.Dark)
        const drawer = window.root.canvasContainer.partyDrawer
        HUDState.isPartyExpanded = true
        verify(drawer.animating)
        HUDState.isPartyExpanded = false
        settle(window)
        verify(!drawer.expanded)
        verify(!drawer.visible)
        compare(window.root.canvasContainer.viewport.viewport, Qt.rect(0, 0, 900, 490))

        const orphan = bareDrawer.createObject(null)
        orphan.setExpanded(true, false)
        verify(!orphan.expanded)
        orphan.destroy()
    }

    function test_insets_changed_while_open_resize_the_settings_drawer() {
        const window = makeCockpit(Appearance.Dark, { atticView: fixtureAttic })
        const container = window.root.canvasContainer
        const drawer = container.atticDrawer
        HUDState.isAtticExpanded = true
        settle(window)
        const before = drawer.height
        verify(before < 490, "the open drawer stops above the lower corners")
        compare(container.atticContent.safeAreaInsets, drawer.insets)
        HUDState.cornerAssignments = { topLeft: "roster", topRight: "actions" }
        tryCompare(drawer, "height", 490)
        compare(container.atticContent.safeAreaInsets.bottomLeft.height, 0)
        verify(drawer.expanded)
    }

    function test_a_leaving_widget_gives_the_keyboard_back() {
        const window = makeCockpit(Appearance.Dark)
        window.requestActivate()
        tryCompare(window, "active", true)
        HUDState.swap("command")
        const canvas = window.root.canvasContainer.widgetCanvas
        tryCompare(canvas, "currentWidgetId", "command")
        const field = findChild(canvas.hostFor("command"), "widgetField")
        field.forceActiveFocus()
        verify(field.activeFocus)
        HUDState.swap("timeline")
        compare(window.activeFocusItem, window.root)
        keyClick(Qt.Key_Space)
        verify(HUDState.isPartyExpanded)
    }

    function test_first_click_in_an_inactive_window_acts() {
        const window = makeCockpit(Appearance.Dark)
        const other = createTemporaryObject(otherWindow, null)
        other.requestActivate()
        tryCompare(other, "active", true)
        verify(!window.active)
        // The console strip: the party drawer opens.
        mouseClick(window.root.consoleBar, 300, 100)
        verify(HUDState.isPartyExpanded)
        // A corner card: its widget comes to the centre at once (and the drawers close).
        const corner = HUDState.cornerAssignments.topLeft
        mouseClick(window.root.canvasContainer.hudOverlay, 40, 40)
        compare(HUDState.activeWidgetId, corner)
        verify(!HUDState.isPartyExpanded)
    }

    Component {
        id: otherWindow
        Window { width: 100; height: 100; visible: true }
    }
    Component {
        id: signalSpy
        SignalSpy {}
    }

    Component {
        id: lateView
        Item { objectName: "lateView" }
    }
    Component {
        id: settingsCommand
        SettingsCommand {}
    }

    function test_a_view_registered_after_the_first_show_replaces_the_placeholder() {
        const window = makeCockpit(Appearance.Dark)
        const canvas = window.root.canvasContainer.widgetCanvas
        verify(canvas.showWidget("roster", false))
        const host = canvas.hostFor("roster")
        verify(host.view !== null)
        compare(host.view.objectName, "")
        WidgetCatalogue.registerViews("roster", lateView, fixtureMini)
        compare(host.view.objectName, "lateView")
        compare(canvas.hostFor("roster"), host)
        // Another widget's registration leaves this view alone.
        const view = host.view
        WidgetCatalogue.registerViews("actions", lateView, fixtureMini)
        compare(host.view, view)
        WidgetCatalogue.registerViews("roster", null, fixtureMini)
        WidgetCatalogue.registerViews("actions", null, fixtureMini)
        compare(host.view.objectName, "")
    }

    function test_a_hud_value_set_twice_reaches_the_container_once_data() {
        return [{ tag: "party", property: "isPartyExpanded", value: true, deliver: "deliverParty" },
                { tag: "attic", property: "isAtticExpanded", value: true, deliver: "deliverAttic" },
                { tag: "widget", property: "activeWidgetId", value: "roster", deliver: "deliverWidget" }]
    }
    function test_a_hud_value_set_twice_reaches_the_container_once(data) {
        const window = makeCockpit(Appearance.Dark)
        const root = window.root
        const before = root.deliveryCount
        HUDState[data.property] = data.value
        HUDState[data.property] = data.value
        compare(root.deliveryCount, before + 1)
        // A repeated announcement of the same value is dropped by the cockpit itself.
        root[data.deliver](false)
        root[data.deliver](false)
        compare(root.deliveryCount, before + 1)
        compare(HUDState[data.property], data.value)
    }

    function test_settings_command_toggles_the_settings_drawer() {
        const window = makeCockpit(Appearance.Dark)
        createTemporaryObject(settingsCommand, window)
        window.requestActivate()
        tryCompare(window, "active", true)
        verify(!HUDState.isAtticExpanded)
        keySequence("Ctrl+,")
        verify(HUDState.isAtticExpanded)
        keySequence("Ctrl+,")
        verify(!HUDState.isAtticExpanded)
    }
}
