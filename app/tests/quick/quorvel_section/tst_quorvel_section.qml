import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Kivo
import KivoTest

// The relay tunnel section's view over a state the test sets: the toggle asks and shows the state's
// answer, typing edits the state's fields, the rows and badge follow the state; its look on and off
// in both appearances.
TestCase {
    id: testCase
    name: "QuorvelSection"
    width: 600
    height: 460
    when: windowShown
    visible: true

    // Shaped like QuorvelSectionState.
    QtObject {
        id: tunnel
        property bool enabled: false
        property string username: ""
        property string tunnelToken: ""
        property string localPort: "8000"
        property string metricsPort: "20241"
        property string errorMessage: ""
        property bool isFlipping: false
        property string statusText: "Stopped"
        property string statusColor: "textSecondary"
        property string statusError: ""
        property string relayAddress: ""
        property var flips: []
        property int appearances: 0
        function appear() { appearances++ }
        function disappear() {}
        function toggle(on) { flips = flips.concat([on]) }
    }

    Rectangle {
        id: area
        width: 600
        height: 460
        color: Appearance.kivo.backgroundDark
        QuorvelAtticSection {
            id: section
            x: 24
            y: 24
            width: parent.width - 48
            tunnel: tunnel
        }
    }

    function init() {
        tunnel.enabled = false
        tunnel.username = ""
        tunnel.tunnelToken = ""
        tunnel.localPort = "8000"
        tunnel.errorMessage = ""
        tunnel.isFlipping = false
        tunnel.statusText = "Stopped"
        tunnel.statusColor = "textSecondary"
        tunnel.statusError = ""
        tunnel.relayAddress = ""
        tunnel.flips = []
    }

    function child(name) { return findChild(section, name) }

    function test_appears_once() { compare(tunnel.appearances, 1) }

    function test_toggle_asks_and_shows_the_state() {
        const toggle = child("enabledToggle")
        mouseClick(toggle)
        compare(tunnel.flips, [true])
        compare(toggle.checked, false)  // until the state says so
        tunnel.enabled = true
        compare(toggle.checked, true)
        tunnel.isFlipping = true
        verify(!toggle.enabled)
        mouseClick(toggle)
        compare(tunnel.flips, [true])
    }

    function test_fields_edit_the_state() {
        const field = child("usernameField")
        mouseClick(field)
        keyClick(Qt.Key_A)
        keyClick(Qt.Key_B)
        compare(tunnel.username, "ab")
        compare(child("tokenField").echoMode, TextInput.Password)
        compare(child("portField").text, "8000")
        compare(child("usernameField").placeholderText, "alice")
        compare(child("tokenField").placeholderText, "Paste token from provisioning")
    }

    function test_rows_follow_the_state() {
        verify(!child("relayAddress").visible)
        verify(!child("errorRow").parent.visible)
        verify(!child("statusErrorRow").parent.visible)
        tunnel.errorMessage = "Token is required."
        tunnel.statusError = "tunnel exited"
        verify(child("errorRow").parent.visible)
        verify(child("statusErrorRow").parent.visible)
        tunnel.relayAddress = "alice.relay"
        verify(child("relayAddress").visible)
        compare(child("statusBadge").text, "Stopped")
    }

    function test_goldens_data() {
        return [{ tag: "on_dark", mode: Appearance.Dark, on: true },
                { tag: "on_light", mode: Appearance.Light, on: true },
                { tag: "off_dark", mode: Appearance.Dark, on: false },
                { tag: "off_light", mode: Appearance.Light, on: false }]
    }
    function test_goldens(data) {
        tunnel.username = "alice"
        tunnel.tunnelToken = "tok-secret"
        if (data.on) {
            tunnel.enabled = true
            tunnel.statusText = "Connected"
            tunnel.statusColor = "success"
            tunnel.relayAddress = "alice." + "quorvel.vantorel.com"
        } else {
            tunnel.localPort = "80a"
            tunnel.errorMessage = "Port must be between 1 and 65535."
            tunnel.statusText = "Error"
            tunnel.statusColor = "error"
            tunnel.statusError = "Tunnel exited with status 1"
        }
        area.forceActiveFocus()  // no text cursor in the picture
        area.Appearance.forced = data.mode
        waitForRendering(area)
        compare(Golden.compare(area, "quorvel_" + data.tag), "")
        area.Appearance.forced = Appearance.System
    }
}
