import QtQuick
import QtTest
import Kivo
import KivoTest

// The General section: the toggles store their settings and show the stored values; the snapshot
// buttons drive the controller, wait while it works and show its alerts; its look in both
// appearances.
TestCase {
    id: testCase
    name: "GeneralSection"
    width: 560
    height: 760
    when: windowShown
    visible: true

    // A controller the test drives, shaped like the real one.
    QtObject {
        id: snapshots
        property bool busy: false
        property int exports: 0
        property int imports: 0
        property var answers: []
        signal savePanelRequested(string proposedName)
        signal openPanelRequested()
        signal alertRequested(int style, string message, string informativeText, var buttons)
        function exportSnapshot() { exports++ }
        function importSnapshot() { imports++ }
        function answerPanel(url) { answers = answers.concat(["panel " + url]) }
        function answerAlert(index) { answers = answers.concat(["alert " + index]) }
    }

    Rectangle {
        id: area
        width: 560
        height: 760
        color: Appearance.kivo.backgroundDark
        GeneralAtticSection {
            id: general
            x: 32
            y: 32
            width: parent.width - 64
            snapshots: snapshots
        }
    }

    function init() {
        snapshots.busy = false
        snapshots.exports = 0
        snapshots.imports = 0
        snapshots.answers = []
        SettingsStorage.launchAtLogin = false
        SettingsStorage.showInDock = true
        SettingsStorage.launchInFullScreen = false
    }

    function toggleOf(name) { return findChild(general, name).toggle }

    function test_toggles_store_their_settings_data() {
        return [{ tag: "launch at login", row: "launchAtLogin" },
                { tag: "show in dock", row: "showInDock" },
                { tag: "full screen", row: "launchInFullScreen" }]
    }
    function test_toggles_store_their_settings(data) {
        const toggle = toggleOf(data.row)
        const before = SettingsStorage[data.row]
        compare(toggle.checked, before)
        mouseClick(toggle)
        compare(SettingsStorage[data.row], !before)
        compare(toggle.checked, !before)
        mouseClick(toggle)
        compare(SettingsStorage[data.row], before)
        SettingsStorage[data.row] = !before
        compare(toggle.checked, !before, "the toggle shows the stored value")
    }

    // What closing does, as the delegate decides it, for each set of settings in force; this
    // desktop (no tray, not full screen) shows its own, and the switch says it changes nothing.
    function test_close_words_follow_the_settings_in_force_data() {
        return [{ tag: "full screen, no tray", args: [true, false, true],
                  words: "Closing the window now leaves full screen; closing it again quits Kivo." },
                { tag: "no tray", args: [false, false, true], words: "Closing the window quits Kivo." },
                { tag: "tray, taskbar", args: [false, true, true], words: "Closing the window minimizes Kivo to the taskbar." },
                { tag: "full screen, tray only", args: [true, true, false],
                  words: "Closing the window now leaves full screen; closing it again hides Kivo in the system tray, where it keeps running." }]
    }
    function test_close_words_follow_the_settings_in_force(data) {
        compare(general.closeWords(data.args[0], data.args[1], data.args[2]), data.words)
    }
    function test_this_desktop_says_what_closing_does() {
        compare(DesktopSession.trayAvailable, false)
        compare(findChild(general, "closeDescription").text, "Closing the window quits Kivo.")
        verify(findChild(general, "showInDock").description.startsWith("Changes nothing on this desktop"))
    }

    function test_buttons_drive_the_controller_and_wait_while_it_works() {
        const exportButton = findChild(general, "exportButton")
        const importButton = findChild(general, "importButton")
        verify(!findChild(general, "snapshotSpinner").visible)
        mouseClick(exportButton)
        mouseClick(importButton)
        compare(snapshots.exports, 1)
        compare(snapshots.imports, 1)
        snapshots.busy = true
        verify(!exportButton.enabled)
        verify(!importButton.enabled)
        verify(findChild(general, "snapshotSpinner").visible)
        mouseClick(exportButton)
        compare(snapshots.exports, 1, "no press while busy")
    }

    function test_an_alert_shows_the_controllers_texts_and_answers_the_button() {
        snapshots.alertRequested(1, "Restore Complete",
                                 "Your Kivo data has been restored from the snapshot. Please restart Kivo for changes to take effect.",
                                 ["Restart Now", "Later"])
        const popup = general.alert
        tryCompare(popup, "opened", true)
        compare(popup.message, "Restore Complete")
        compare(popup.buttons, ["Restart Now", "Later"])
        const buttonRow = popup.contentItem.children[2]
        // Laid out right to left: "Later" is the leftmost of the two.
        let laterButton = null
        for (let i = 0; i < buttonRow.children.length; ++i)
            if (buttonRow.children[i].text === "Later")
                laterButton = buttonRow.children[i]
        mouseClick(laterButton)
        compare(snapshots.answers, ["alert 1"])
        tryCompare(popup, "visible", false)
    }

    // In the Attic of a small window (its content some 170 points wide) every toggle's words keep
    // whole: the switch goes under them, and no word is wider than its line; wide, it stays beside.
    TextMetrics { id: longest; font.pixelSize: 12; text: "automatically" }
    function test_a_narrow_page_cuts_no_word() {
        general.width = 170
        waitForRendering(area)
        const row = findChild(general, "launchAtLogin")
        verify(row.stacked)
        verify(row.toggle.y >= row.height - row.toggle.height - 0.5, "the switch is under the words")
        const words = row.children[0]
        verify(words.width >= longest.width, "a word is wider than the line: " + words.width)
        mouseClick(row.toggle)
        verify(SettingsStorage.launchAtLogin, "the switch under the words takes its click")
        general.width = Qt.binding(() => area.width - 64)
        waitForRendering(area)
        verify(!row.stacked)
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }
    function test_goldens(data) {
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "general_" + data.tag), "")
        area.Appearance.forced = Appearance.System
    }
}
