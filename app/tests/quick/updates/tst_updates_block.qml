import QtQuick
import QtTest
import Kivo
import KivoTest

// The Updates block: the status forms, the update button, the toggles reaching the updater only on
// later changes, the seven states of the history, the rollback error, and how the status and the
// history look.
TestCase {
    id: testCase
    name: "UpdatesBlock"
    width: 700
    height: 560
    when: windowShown
    visible: true

    QtObject {
        id: fakeUpdater
        property bool automaticallyDownloadsUpdates: false
        property int downloadWrites: 0
        property int resets: 0
        property int checks: 0
        property string checkNote: ""
        onAutomaticallyDownloadsUpdatesChanged: downloadWrites++
        function resetUpdateCycle() { resets++ }
        function checkForUpdates() { checks++ }
    }
    QtObject {
        id: fakeDelegate
        property bool isUpdateReadyToInstall: false
    }

    Component {
        id: blockComponent
        Rectangle {
            property alias block: block
            property int terminations: 0
            width: 660
            height: block.height + 32
            color: Appearance.kivo.backgroundDark
            UpdatesAtticContent {
                id: block
                x: 16
                y: 16
                width: 628
                updater: fakeUpdater
                updaterDelegate: fakeDelegate
                terminate: function() { parent.terminations++ }
            }
        }
    }

    function find(item, name) {
        if (item.objectName === name) return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found) return found
        }
        return null
    }
    function make() {
        const area = createTemporaryObject(blockComponent, testCase)
        // Settle the initial load (no backend in tests), then drive the state by hand.
        tryVerify(() => !area.block.history.isLoadingVersions)
        area.block.history.loadError = ""
        area.block.history.hasLoadedVersions = false
        area.block.history.versions = []
        area.block.history.setRunningVersion("1.4.0", "")
        return area
    }
    function shown(block) {
        return ["loadErrorCard", "loadingCard", "emptyCard", "listCard"].filter(n => find(block, n).visible)
    }
    function rows() {
        return [{ id: "c", version: "1.10.0", channel: "stable", released: "6/12/25", isCurrent: false },
                { id: "b", version: "1.4.0", channel: "stable", released: "6/10/25", isCurrent: true },
                { id: "a", version: "1.3.2", channel: "stable", released: "5/28/25", isCurrent: false }]
    }

    function init() {
        SettingsStorage.liveUpdates = false
        SettingsStorage.autoUpdate = true
        fakeUpdater.automaticallyDownloadsUpdates = true
        fakeUpdater.downloadWrites = 0
        fakeUpdater.resets = 0
        fakeUpdater.checks = 0
        fakeUpdater.checkNote = ""
        fakeDelegate.isUpdateReadyToInstall = false
    }

    function test_status_forms_and_the_update_button() {
        const area = make()
        const block = area.block
        compare(find(block, "statusCaption").text, "Current Version")
        compare(find(block, "statusVersion").text, "v1.4.0")
        SettingsStorage.liveUpdates = true
        compare(find(block, "statusCaption").text, "Last updated")
        compare(find(block, "statusVersion").text, "v1.4.0")
        const button = find(block, "updateButton")
        compare(button.text, "Check for Updates")
        const note = find(block, "checkNote")
        verify(!note.visible)
        mouseClick(button)
        compare(fakeUpdater.checks, 1)
        // The updater's word on the check shows under the status.
        fakeUpdater.checkNote = "Kivo is up to date."
        verify(note.visible)
        compare(note.text, "Kivo is up to date.")
        fakeDelegate.isUpdateReadyToInstall = true
        compare(button.text, "Restart to Upgrade")
        mouseClick(button)
        compare(area.terminations, 1)
        compare(fakeUpdater.checks, 1)
    }

    function test_toggles_reach_the_updater_only_on_later_changes() {
        const area = make()
        compare(fakeUpdater.downloadWrites, 0)
        compare(fakeUpdater.resets, 0)
        mouseClick(find(area.block, "autoUpdate").toggle)
        compare(SettingsStorage.autoUpdate, false)
        compare(fakeUpdater.automaticallyDownloadsUpdates, false)
        mouseClick(find(area.block, "autoUpdate").toggle)
        compare(fakeUpdater.automaticallyDownloadsUpdates, true)
        compare(fakeUpdater.downloadWrites, 2)
        mouseClick(find(area.block, "liveUpdates").toggle)
        compare(SettingsStorage.liveUpdates, true)
        compare(fakeUpdater.resets, 1)
        compare(fakeUpdater.checks, 0)
        compare(find(area.block, "statusCaption").text, "Last updated")
    }

    function test_history_states() {
        const area = make()
        const block = area.block
        const s = block.history
        compare(shown(block), [], "closed")
        mouseClick(find(block, "historyHeader"))
        verify(block.isVersionHistoryExpanded)
        compare(shown(block), ["loadingCard"], "empty before any load")
        s.hasLoadedVersions = true
        compare(shown(block), ["emptyCard"])
        s.isLoadingVersions = true
        compare(shown(block), ["loadingCard"])
        s.versions = rows()
        compare(shown(block), ["listCard"])
        verify(find(block, "refreshRow").visible)
        verify(!find(block, "refreshButton").visible, "a spinner while loading")
        s.isLoadingVersions = false
        verify(find(block, "refreshButton").visible)
        s.loadError = "Failed to fetch releases (HTTP 500)"
        compare(shown(block), ["loadErrorCard"])
        verify(!find(block, "refreshRow").visible)
        mouseClick(find(block, "historyHeader"))
        compare(shown(block), [], "closed again")
    }

    function test_rows_rollback_progress_and_error() {
        const area = make()
        const block = area.block
        const s = block.history
        s.versions = rows()
        s.hasLoadedVersions = true
        mouseClick(find(block, "historyHeader"))
        const current = find(block, "row_1.4.0")
        verify(!find(current, "useButton").visible)
        verify(find(find(block, "row_1.10.0"), "useButton").visible)
        s.rollbackVersionId = "a"
        s.rollbackProgress = 0.6
        compare(find(find(block, "row_1.3.2"), "progressText").text, "Extracting...")
        verify(!find(find(block, "row_1.10.0"), "useButton").enabled, "other rows wait")
        s.rollbackVersionId = ""
        s.rollbackError = "Invalid update archive"
        verify(find(block, "rollbackErrorCard").visible)
        mouseClick(find(block, "historyHeader"))
        verify(!find(block, "rollbackErrorCard").visible)
        mouseClick(find(block, "historyHeader"))
        verify(find(block, "rollbackErrorCard").visible, "kept until dismissed")
        mouseClick(find(block, "dismissButton"))
        compare(s.rollbackError, "")
        verify(!find(block, "rollbackErrorCard").visible)
    }

    function test_goldens() {
        const area = make()
        waitForRendering(area)
        compare(Golden.compare(area, "updates_status"), "")
        area.block.history.versions = rows()
        area.block.history.hasLoadedVersions = true
        mouseClick(find(area.block, "historyHeader"))
        tryCompare(find(area.block, "historyChevron"), "rotation", 90)
        waitForRendering(area)
        compare(Golden.compare(area, "updates_history"), "")
    }
}
