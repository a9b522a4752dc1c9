import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Kivo
import KivoTest

// The local engine section's view over a state the test sets: the picker, the install row and its
// progress, the error rows, the engine buttons and their actions; its look in both appearances.
TestCase {
    id: testCase
    name: "AmbrelSection"
    width: 560
    height: 640
    when: windowShown
    visible: true

    // Shaped like AmbrelSectionState.
    QtObject {
        id: engine
        property bool isRunning: false
        property string installedVersion: ""
        property var versions: []
        property string latestVersion: ""
        property string loadError: ""
        property string selectedVersionId: ""
        property bool isRefreshing: false
        property bool isInstalling: false
        property real installProgress: 0
        property string installStatus: ""
        property string installError: ""
        property string engineError: ""
        property bool installNeedsConsent: false
        property bool isConnecting: false
        property bool showLatestBadge: false
        property bool showLoadError: false
        property bool showInstallRow: false
        property string installLabel: ""
        property bool canInstall: true
        property var engineButtons: isRunning ? ["Stop", "Restart"] : ["Start"]
        property bool engineButtonsEnabled: !isConnecting
        property var actions: []
        property int appearances: 0
        function act(name) { actions = actions.concat([name]) }
        function appear() { appearances++ }
        function disappear() {}
        function refreshVersions() { act("refresh") }
        function startAmbrel() { act("start") }
        function stopAmbrel() { act("stop") }
        function restartAmbrel() { act("restart") }
        function installSelected() { act("install") }
        function dismissInstallError() { act("dismiss") }
        function confirmInstall() { act("confirm") }
    }

    Rectangle {
        id: area
        width: 560
        height: 640
        color: Appearance.kivo.backgroundDark
        AmbrelAtticSection {
            id: section
            x: 24
            y: 24
            width: parent.width - 48
            engine: engine
            stillSpinner: true
        }
    }

    function init() {
        engine.isRunning = false
        engine.installedVersion = ""
        engine.versions = []
        engine.latestVersion = ""
        engine.loadError = ""
        engine.selectedVersionId = ""
        engine.isRefreshing = false
        engine.isInstalling = false
        engine.installProgress = 0
        engine.installStatus = ""
        engine.installError = ""
        engine.engineError = ""
        engine.installNeedsConsent = false
        engine.isConnecting = false
        engine.showLatestBadge = false
        engine.showLoadError = false
        engine.showInstallRow = false
        engine.installLabel = ""
        engine.canInstall = true
        engine.actions = []
    }

    function child(name) { return findChild(section, name) }

    // The list as the state gives it: 0.4.1 installed, 0.5.0 chosen and the latest.
    function showVersions() {
        engine.installedVersion = "0.4.1"
        engine.versions = ["0.5.0", "0.4.1", "0.3.2"]
        engine.latestVersion = "0.5.0"
        engine.selectedVersionId = "0.5.0"
        engine.showLatestBadge = true
        engine.showInstallRow = true
        engine.installLabel = "Install 0.5.0"
        engine.isRunning = true
    }

    function test_appears_once_made() {
        compare(engine.appearances, 1)
        verify(child("engineLog"))
        compare(child("engineLog").title, "Engine Log")
        compare(child("engineLog").filePath, LogPaths.engine)
        compare(child("engineLog").isExpanded, false)
    }

    function test_empty_list_shows_loading_disabled() {
        const picker = child("versionPicker")
        compare(picker.displayText, "Loading...")
        verify(!picker.enabled)
        verify(!child("installRow").visible)
        verify(!child("latestBadge").visible)
        compare(child("installedVersion").text, "Not installed")
        compare(child("runningBadge").text, "Not Running")
    }

    function test_picker_and_install_row() {
        showVersions()
        const picker = child("versionPicker")
        verify(picker.enabled)
        compare(picker.displayText, "0.5.0")
        verify(child("latestBadge").visible)
        compare(child("installButton").text, "Install 0.5.0")
        mouseClick(child("installButton"))
        compare(engine.actions, ["install"])
        engine.canInstall = false
        mouseClick(child("installButton"))
        compare(engine.actions, ["install"])
        // Choosing from the picker sets the state's selection.
        picker.activated(2)
        compare(engine.selectedVersionId, "0.3.2")
        // Installing: the status text and the bar stand in for the button.
        engine.isInstalling = true
        engine.installStatus = "Downloading..."
        engine.installProgress = 0.1
        verify(!child("installButton").visible)
        verify(child("installProgress").visible)
        compare(child("installStatus").text, "Downloading...")
    }

    function test_refresh_and_errors() {
        mouseClick(child("refreshButton"))
        engine.isRefreshing = true
        mouseClick(child("refreshButton"))
        compare(engine.actions, ["refresh"])
        engine.loadError = "Failed to fetch manifest: HTTP 503"
        verify(!child("loadError").visible)  // the state decides
        engine.showLoadError = true
        verify(child("loadError").visible)
        // The picker says it loads only while it does.
        const picker = child("versionPicker")
        compare(picker.displayText, "Loading...")
        engine.isRefreshing = false
        compare(picker.displayText, "Unavailable")
        verify(!picker.enabled)
        engine.installError = "Integrity check failed"
        verify(child("installErrorRow").visible)
        verify(!child("confirmInstallButton").visible)
        mouseClick(child("dismissButton"))
        compare(engine.actions, ["refresh", "dismiss"])
        // An error that asks for the user's agreement offers to go ahead.
        engine.installError = "Version 0.4.1 is older than the installed 0.5.0; it is installed only as a rollback you choose"
        engine.installNeedsConsent = true
        verify(child("confirmInstallButton").visible)
        mouseClick(child("confirmInstallButton"))
        compare(engine.actions, ["refresh", "dismiss", "confirm"])
    }

    function test_engine_buttons() {
        mouseClick(child("engineStart"))
        engine.isRunning = true
        waitForRendering(area)
        mouseClick(child("engineStop"))
        mouseClick(child("engineRestart"))
        compare(engine.actions, ["start", "stop", "restart"])
        engine.isConnecting = true
        verify(!child("engineStop").enabled)
        verify(child("engineSpinner").visible)
        mouseClick(child("engineStop"))
        compare(engine.actions, ["start", "stop", "restart"])
        compare(child("runningBadge").text, "Running")
        // A failed action says why under the buttons.
        verify(!child("engineError").visible)
        engine.engineError = "Start failed: Engine binary not found"
        verify(child("engineError").visible)
        compare(child("engineError").text, "Start failed: Engine binary not found")
    }

    function test_goldens_data() {
        return [{ tag: "versions_dark", mode: Appearance.Dark, state: "versions" },
                { tag: "versions_light", mode: Appearance.Light, state: "versions" },
                { tag: "installing_dark", mode: Appearance.Dark, state: "installing" },
                { tag: "installing_light", mode: Appearance.Light, state: "installing" },
                { tag: "error_dark", mode: Appearance.Dark, state: "error" },
                { tag: "error_light", mode: Appearance.Light, state: "error" }]
    }
    function test_goldens(data) {
        if (data.state === "error") {
            engine.loadError = "Failed to fetch manifest: HTTP 503"
            engine.showLoadError = true
            engine.installError = "Failed to download engine"
        } else {
            showVersions()
            if (data.state === "installing") {
                engine.isInstalling = true
                engine.installStatus = "Verifying..."
                engine.installProgress = 0.5
                engine.isConnecting = true
            }
        }
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "ambrel_" + data.tag), "")
        area.Appearance.forced = Appearance.System
    }
}
