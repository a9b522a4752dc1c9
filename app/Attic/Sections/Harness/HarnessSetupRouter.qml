import QtQuick
import Kivo

// Shows the setup panel of the selected harness: the panel with its own view for "claude-code",
// "codex", "openclaw", "opencode" and "zeroclaw" (exact ids) when the application has it, the
// generic panel for every other id. Panels get harness, path and detectedPaths (the generic one
// also isEnabled) before they complete, so their start-up sees the harness; their pathEdited /
// refreshRequested / enabledToggled go to `section`. A new harness gets a new panel, made once the
// selected tab is that harness's.
Loader {
    id: router

    property var harness: ({})
    // A HarnessSettingsController (tests give an object with the same members).
    property var section
    readonly property string panelUrl: section ? section.selectedPanelUrl : ""
    readonly property string harnessId: harness && harness.id ? harness.id : ""

    width: parent ? parent.width : implicitWidth

    function reload() {
        setSource("")
        if (panelUrl === "" || harnessId === "")
            return
        // The tab and the harness change together, but reach here one after the other: a panel is
        // made only once both name the same harness, so a panel never holds (and saves a key for)
        // another tab's harness.
        if (section.selectedTab !== undefined && section.selectedTab !== harnessId)
            return
        const initial = {harness: harness, path: section.selectedPath, detectedPaths: section.selectedDetectedPaths}
        if (panelUrl.endsWith("/GenericHarnessSetup.qml"))
            initial.isEnabled = section.selectedEnabled
        setSource(panelUrl, initial)
    }
    onPanelUrlChanged: reload()
    onHarnessIdChanged: reload()
    Component.onCompleted: reload()

    onLoaded: {
        item.harness = Qt.binding(() => router.harness)
        item.path = Qt.binding(() => router.section.selectedPath)
        item.detectedPaths = Qt.binding(() => router.section.selectedDetectedPaths)
        if (item.isEnabled !== undefined)
            item.isEnabled = Qt.binding(() => router.section.selectedEnabled)
        item.pathEdited.connect(p => router.section.setPath(router.harnessId, p))
        if (item.refreshRequested)
            item.refreshRequested.connect(() => router.section.scanForHarnesses())
        if (item.enabledToggled)
            item.enabledToggled.connect(v => router.section.setEnabled(router.harnessId, v))
    }
}
