import QtQuick
import QtTest
import Kivo
import KivoTest

// The HUD corners with fixture mini views and a settings drawer, closed and open, in each appearance.
TestCase {
    id: testCase
    name: "CockpitHud"
    width: 440
    height: 300
    when: windowShown
    visible: true

    Component {
        id: fixtureMini
        Rectangle {
            implicitWidth: 110
            implicitHeight: 36
            color: "transparent"
            border.color: Appearance.kivo.textSecondary
            Text { anchors.centerIn: parent; text: "mini"; color: Appearance.kivo.textPrimary; font.pixelSize: 10 }
        }
    }
    Component {
        id: fixtureTall
        Rectangle { implicitWidth: 80; implicitHeight: 60; color: Appearance.kivo.accent; opacity: 0.4 }
    }

    Rectangle {
        id: area
        width: 440
        height: 300
        color: Appearance.kivo.graphBackground

        DrawerPanel {
            id: attic
            edge: DrawerGeometry.Top
            tabSize: 36
            insets: overlay.safeInsets
            CockpitShape {
                anchors.fill: parent
                kind: CockpitShape.TopEdgeTab
                cornerRadius: 10
                fillColor: Appearance.kivo.surface
                strokeColor: Appearance.kivo.borderSubtle
                strokeWidth: 1
                strokeInside: true
            }
        }
        HUDOverlay {
            id: overlay
            anchors.fill: parent
        }
    }

    SignalSpy { id: taps; target: overlay; signalName: "widgetTapped" }

    function initTestCase() {
        WidgetCatalogue.registerViews("timeline", null, fixtureMini)
        WidgetCatalogue.registerViews("roster", null, fixtureTall)
        WidgetCatalogue.registerViews("actions", null, fixtureMini)
        WidgetCatalogue.registerViews("command", null, fixtureMini)
    }

    function init() {
        HUDState.cornerAssignments = { topLeft: "timeline", topRight: "roster", bottomLeft: "actions",
                                       bottomRight: "command" }
        attic.expanded = false
        taps.clear()
    }


    function test_corners_are_pinned_and_measured() {
        // A column lays its children out when the window next polishes: on a busy machine that can
        // come after this test starts, so the corner's size is waited for, then measured.
        tryVerify(function() { return overlay.safeInsets.topLeft.width === 20 + 130 + 20 }, 5000)
        const insets = overlay.safeInsets
        // topLeft card: 20 + 110 + 20 wide, 20 + header + 6 + 36 + 20 tall, plus 20 clearance.
        compare(insets.topLeft.width, 20 + 130 + 20)
        compare(insets.topRight.width, 20 + 100 + 20)
        verify(insets.topRight.height > insets.topLeft.height, "the taller mini view makes a taller corner")
        compare(insets.bottomRight.width, insets.bottomLeft.width)
    }

    function test_unknown_or_missing_corner_is_hidden_and_takes_no_room() {
        HUDState.cornerAssignments = { topLeft: "timeline", topRight: "nope" }
        wait(0)
        compare(overlay.safeInsets.topRight.width, 0)
        compare(overlay.safeInsets.bottomLeft.height, 0)
        verify(overlay.safeInsets.topLeft.width > 0)
    }

    function test_click_on_a_corner_reports_its_widget() {
        mouseClick(overlay, 40, 40)
        compare(taps.count, 1)
        compare(taps.signalArguments[0][0], "timeline")
        mouseClick(overlay, 220, 150)
        compare(taps.count, 1, "a click between the corners passes through")
    }

    function test_closed_settings_drawer_shows_its_tab() {
        tryCompare(attic, "animating", false)
        compare(attic.y + attic.height, 36)
        compare(attic.contentRect.width, 0)
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }

    function test_goldens(data) {
        area.Appearance.forced = data.mode
        attic.expanded = false
        tryCompare(attic, "animating", false)
        compare(Golden.compare(area, "hud_corners_" + data.tag), "")
        attic.expanded = true
        tryCompare(attic, "animating", false)
        compare(Golden.compare(area, "drawer_open_" + data.tag), "")
    }
}
