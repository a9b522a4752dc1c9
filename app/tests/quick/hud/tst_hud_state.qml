import QtQuick
import QtTest
import Kivo

TestCase {
    name: "HUDStateBindings"

    Item {
        id: probe
        property string active: HUDState.activeWidgetId
        property string bottomRight: HUDState.cornerAssignments.bottomRight ?? "-"
        property bool partyOpen: HUDState.isPartyExpanded
        property bool settingsOpen: HUDState.isAtticExpanded
        property string focusName: HUDState.pendingNavigation ? HUDState.pendingNavigation.name : "-"
        property real leading: HUDState.safeInsets.leading
    }

    SignalSpy {
        id: activeChanges
        target: HUDState
        signalName: "activeWidgetIdChanged"
    }

    function init() {
        HUDState.resetToDefaults()
        HUDState.pendingNavigation = null
        activeChanges.clear()
    }

    function test_a_swap_moves_the_bound_values() {
        compare(probe.active, "timeline")
        compare(probe.bottomRight, "lifeMap")
        HUDState.swap("lifeMap")
        compare(probe.active, "lifeMap")
        compare(probe.bottomRight, "timeline")
        compare(activeChanges.count, 1)
        HUDState.swap("lifeMap")
        compare(activeChanges.count, 1)
    }

    function test_the_toggles_never_leave_both_drawers_open() {
        HUDState.toggleAttic()
        verify(probe.settingsOpen && !probe.partyOpen)
        HUDState.toggleParty()
        verify(probe.partyOpen && !probe.settingsOpen)
        HUDState.toggleParty()
        verify(!probe.partyOpen && !probe.settingsOpen)
    }

    function test_a_pending_navigation_written_from_qml_survives_a_reset() {
        HUDState.pendingNavigation = { id: "n1", kind: "person", name: "Ada" }
        compare(probe.focusName, "Ada")
        compare(HUDState.pendingNavigation.kind, "person")
        HUDState.swap("lifeMap")
        HUDState.resetToDefaults()
        compare(probe.focusName, "Ada")
        HUDState.pendingNavigation = null
        compare(probe.focusName, "-")
    }

    function test_new_insets_reach_a_binding() {
        compare(probe.leading, 180)
        let insets = HUDState.safeInsets
        let corner = insets.bottomLeft
        corner.width = 181
        insets.bottomLeft = corner
        HUDState.safeInsets = insets
        compare(probe.leading, 181)
        compare(HUDState.safeInsets.topLeft.width, 180)
        // A drawer along the top edge sees only the top corners' widths; 2 is fullScreen.
        compare(HUDState.safeInsets.forDrawer(0).bottomLeft.width, 180)
        compare(HUDState.safeInsets.forDrawer(2).topLeft.width, 181)
    }
}
