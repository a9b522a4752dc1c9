import QtQuick
import QtTest
import Kivo

TestCase {
    name: "SettingsStorage"

    SignalSpy { id: themeChanged; target: SettingsStorage; signalName: "themeChanged" }
    SignalSpy { id: pathChanged; target: SettingsStorage; signalName: "localBuildPathChanged" }

    Text {
        id: label
        text: SettingsStorage.coreJewelPushToTalkShortcut
    }

    function test_properties_read_write_and_announce() {
        compare(SettingsStorage.theme, AppTheme.Dark)
        compare(SettingsStorage.accentColor, AccentColor.Blue)
        compare(SettingsStorage.defaultFormatId, "forum")
        verify(SettingsStorage.launchAtLogin)

        SettingsStorage.theme = AppTheme.System
        compare(themeChanged.count, 1)
        compare(SettingsStorage.theme, AppTheme.System)

        SettingsStorage.localBuildPath = "~/engine"
        compare(pathChanged.count, 1)
        compare(SettingsStorage.localBuildPath, "~/engine")

        compare(label.text, "Hold Shift")
        SettingsStorage.coreJewelPushToTalkShortcut = "Hold Option"
        compare(label.text, "Hold Option", "a binding follows the store")
    }

    function test_harness_flags() {
        verify(SettingsStorage.isHarnessEnabled("codex"))
        SettingsStorage.setHarnessEnabled(false, "codex")
        verify(!SettingsStorage.isHarnessEnabled("codex"))
        verify(SettingsStorage.isHarnessEnabled("claude"))
    }
}
