import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Kivo
import KivoTest

// The voice block's view over a device list the test sets: the picker's entries and selection, a
// choice reaching the list, the fixed shortcut rows; its look in both appearances.
TestCase {
    id: testCase
    name: "VoiceBlock"
    width: 560
    height: 260
    when: windowShown
    visible: true

    // Shaped like VoiceInputDevices.
    QtObject {
        id: devices
        property var choices: [{ text: "System Default", value: "" }, { text: "built-in Microphone", value: "b" },
                               { text: "Desk Mic", value: "d" }]
        property int selectedIndex: 2
        property var chosen: []
        property int refreshes: 0
        function refresh() { refreshes++ }
        function choose(index) { chosen = chosen.concat([index]) }
    }

    Rectangle {
        id: area
        width: 560
        height: 260
        color: Appearance.kivo.backgroundDark
        VoiceAtticContent {
            id: block
            x: 24
            y: 24
            width: parent.width - 48
            devices: devices
        }
    }

    function test_picker() {
        compare(devices.refreshes, 1)
        const picker = findChild(block, "inputDevicePicker")
        compare(picker.count, 3)
        compare(picker.displayText, "Desk Mic")
        picker.activated(0)
        compare(devices.chosen, [0])
        devices.selectedIndex = 0
        compare(picker.displayText, "System Default")
    }

    function test_goldens_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }
    function test_goldens(data) {
        devices.selectedIndex = 2
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "voice_" + data.tag), "")
        area.Appearance.forced = Appearance.System
    }
}
