import QtQuick
import Kivo

// Shows the setup panel of the selected harness: the panel with its own view for "claude-code",
// "codex", "openclaw", "opencode" and "zeroclaw" (exact ids) when the application has it, the
// generic panel for every other id. Panels get harness, path and detectedPaths (the generic one
// also isEnabled); their pathEdited / refreshRequested / enabledToggled go to `section`.
Loader {
    id: router

    property var harness: ({})
    property HarnessSettingsController section
    property string panelUrl: section ? section.selectedPanelUrl : ""

    width: parent ? parent.width : implicitWidth
    source: panelUrl
    onLoaded: {
        item.harness = Qt.binding(() => router.harness)
        item.path = Qt.binding(() => router.section.selectedPath)
        item.detectedPaths = Qt.binding(() => router.section.selectedDetectedPaths)
        if (item.isEnabled !== undefined)
            item.isEnabled = Qt.binding(() => router.section.selectedEnabled)
        item.pathEdited.connect(p => router.section.setPath(router.harness.id, p))
        if (item.refreshRequested)
            item.refreshRequested.connect(() => router.section.scanForHarnesses())
        if (item.enabledToggled)
            item.enabledToggled.connect(v => router.section.setEnabled(router.harness.id, v))
    }
}
