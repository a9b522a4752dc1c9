import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest

// The command widget's views: their look in both appearances and what their buttons do.
TestCase {
    id: testCase
    name: "CommandWidget"
    when: windowShown

    Component {
        id: fullWindow
        Window {
            property int mode: Appearance.Dark
            property alias view: full
            width: 520
            height: 490
            visible: true
            Rectangle {
                anchors.fill: parent
                Appearance.forced: mode
                color: Appearance.kivo.backgroundDark
                CommandFullView {
                    id: full
                    anchors.fill: parent
                    anchors.margins: 10
                }
            }
        }
    }

    Component {
        id: miniWindow
        Window {
            property int mode: Appearance.Dark
            property alias view: mini
            width: 120
            height: 64
            visible: true
            Rectangle {
                anchors.fill: parent
                Appearance.forced: mode
                color: Appearance.kivo.hudBody
                CommandMiniView {
                    id: mini
                    x: 10
                    y: 10
                }
            }
        }
    }

    SignalSpy {
        id: posts
        target: NotificationCenter
        signalName: "posted"
    }

    function init() {
        HUDState.resetToDefaults()
        posts.clear()
    }

    function open(component, mode) {
        const window = createTemporaryObject(component, testCase, { mode: mode })
        waitForRendering(window.contentItem)
        return window
    }

    function test_looks_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }

    function test_looks(data) {
        const full = open(fullWindow, data.mode)
        compare(Golden.compare(full.contentItem, "command_full_" + data.tag), "")
        const mini = open(miniWindow, data.mode)
        compare(Golden.compare(mini.contentItem, "command_mini_" + data.tag), "")
    }

    function test_a_hovered_card() {
        const full = open(fullWindow, Appearance.Dark)
        const home = findChild(full.view, "card_Home")
        mouseMove(home, 20, 20)
        verify(home.isHovered)
        waitForRendering(full.contentItem)
        compare(Golden.compare(home, "command_card_hovered_dark"), "")
    }

    function test_the_alert() {
        const full = open(fullWindow, Appearance.Dark)
        mouseClick(findChild(full.view, "card_Reset HUD"))
        verify(full.view.actions.showResetConfirm)
        mouseMove(full.contentItem, 1, 1)
        waitForRendering(full.contentItem)
        compare(Golden.compare(full.contentItem, "command_alert_dark"), "")
    }

    function test_the_alert_buttons() {
        const full = open(fullWindow, Appearance.Dark)
        HUDState.swap("roster")
        mouseClick(findChild(full.view, "card_Reset HUD"))
        mouseClick(findChild(full.view, "resetAlertCancel"))
        verify(!full.view.actions.showResetConfirm)
        compare(HUDState.activeWidgetId, "roster")
        mouseClick(findChild(full.view, "card_Reset HUD"))
        keyClick(Qt.Key_Escape)
        verify(!full.view.actions.showResetConfirm)
        compare(HUDState.activeWidgetId, "roster")
        mouseClick(findChild(full.view, "card_Reset HUD"))
        mouseClick(findChild(full.view, "resetAlertReset"))
        compare(HUDState.activeWidgetId, "timeline")
        compare(posts.count, 1)
        compare(posts.signalArguments[0][0], "recenter")
    }

    function test_cards_act() {
        const full = open(fullWindow, Appearance.Dark)
        mouseClick(findChild(full.view, "card_Roster"))
        compare(HUDState.activeWidgetId, "roster")
        mouseClick(findChild(full.view, "card_Refresh"))
        compare(posts.signalArguments[0][0], "refreshGraph")
    }

    function test_mini_buttons() {
        const mini = open(miniWindow, Appearance.Dark)
        HUDState.swap("actions")
        mouseClick(findChild(mini.view, "mini_RECENTER"))
        compare(HUDState.activeWidgetId, "actions")
        compare(posts.count, 1)
        mouseClick(findChild(mini.view, "mini_RESET"))
        compare(HUDState.activeWidgetId, "timeline")
        compare(posts.count, 2)
    }
}
