import QtQuick
import QtTest
import Kivo
import KivoTest

// The console strip in both appearances, idle and listening at a fixed time, and its dials.
TestCase {
    id: testCase
    name: "Console"
    width: 1140
    height: 300
    when: windowShown
    visible: true

    Column {
        ConsoleView {
            id: dark
            width: 1140
            height: 106
            orbTime: 1.0
            Appearance.forced: Appearance.Dark
        }
        ConsoleView {
            id: light
            width: 1140
            height: 106
            orbTime: 1.0
            Appearance.forced: Appearance.Light
        }
        Row {
            Repeater {
                model: [Appearance.Dark, Appearance.Light]
                Rectangle {
                    id: dialBoard
                    objectName: "dials_" + (modelData === Appearance.Dark ? "dark" : "light")
                    Appearance.forced: modelData
                    width: 200
                    height: 44
                    color: Appearance.kivo.backgroundLight
                    Row {
                        anchors.centerIn: parent
                        spacing: 12
                        ConsoleDial { label: "MOVES"; value: "3"; isActive: true }
                        ConsoleDial { label: "AGENTS"; value: "0"; isActive: false }
                    }
                }
            }
        }
    }

    TextInput { id: otherField; y: 280; width: 200; height: 20 }

    SignalSpy { id: tapSpy; target: dark; signalName: "tapped" }

    function settle(view) {
        view.orb.advance(5)
        view.consoleState.inputFocused = false
        wait(50)
    }

    function test_1_idle() {
        for (const [view, suffix] of [[dark, "dark"], [light, "light"]]) {
            compare(view.orb.animating, false, "an idle orb draws no frames")
            compare(Golden.compare(view, "console_idle_" + suffix), "")
        }
    }

    function test_2_dials() {
        const row = testCase.children[0].children[2]
        for (let i = 0; i < row.children.length; ++i) {
            const board = row.children[i]
            if (board.objectName !== "")
                compare(Golden.compare(board, board.objectName), "")
        }
    }

    function test_3_listening() {
        for (const [view, suffix] of [[dark, "dark"], [light, "light"]]) {
            view.consoleState.inputText = "Plan the week"
            view.consoleState.orbTapped()
            settle(view)
            compare(view.orb.listeningAmount, 1)
            compare(view.orb.animating, true)
            compare(Golden.compare(view, "console_listening_" + suffix), "")
            view.consoleState.orbTapped()
            view.consoleState.inputText = ""
            view.orb.advance(5)
            compare(view.orb.animating, false)
        }
    }

    function test_4_clicks() {
        const orb = dark.orb
        // Just inside the corner of the orb's 72 x 72 frame: outside the circle.
        const corner = orb.mapToItem(dark, orb.width / 2 - 33, orb.height / 2 - 33)
        tapSpy.clear()
        mouseClick(dark, corner.x, corner.y)
        compare(dark.consoleState.isListening, false)
        compare(tapSpy.count, 1, "outside the circle the strip takes the tap")
        const centre = orb.mapToItem(dark, orb.width / 2, orb.height / 2)
        mouseClick(dark, centre.x, centre.y)
        compare(dark.consoleState.isListening, true)
        compare(tapSpy.count, 1, "the orb's click is not the strip's")
        mouseClick(dark, centre.x, centre.y)
        compare(dark.consoleState.isListening, false)

        // A tap on a dial is a tap on the strip.
        const dial = findChild(dark, "agentsDial")
        dark.consoleState.inputFocused = true
        mouseClick(dial)
        compare(tapSpy.count, 2)
        compare(dark.consoleState.inputFocused, false)
    }

    function test_4b_status_lines() {
        const hint = findChild(dark, "statusHint")
        const title = findChild(dark, "statusTitle")
        compare(hint.text, "Hold Shift")
        dark.consoleState.shiftChanged(true)
        compare(title.text, "Transcribing...")
        compare(hint.text, "Release to stop")
        dark.consoleState.shiftChanged(false)
        compare(title.text, "Click the Orb")
        compare(hint.text, "Hold Shift")
        SettingsStorage.coreJewelPushToTalkShortcut = "Hold Right Shift"
        compare(hint.text, "Hold Right Shift")
        SettingsStorage.coreJewelPushToTalkShortcut = "Hold Shift"
    }

    function test_5_typing_and_return() {
        const input = findChild(dark, "input")
        mouseClick(findChild(dark, "inputField"))
        verify(input.activeFocus)
        compare(dark.consoleState.inputFocused, true)
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        compare(dark.consoleState.inputText, "hi")
        keyClick(Qt.Key_Return)
        compare(dark.consoleState.inputText, "")
        compare(input.text, "")
        verify(input.activeFocus, "focus stays for the next message")
        input.focus = false
    }

    // Shift for a capital in another field types the capital there: no talk, no focus taken. With
    // nothing being typed, Shift still talks and the focus goes to the console.
    function test_6_shift_in_another_field() {
        otherField.text = ""
        otherField.forceActiveFocus()
        keyPress(Qt.Key_Shift)
        keyClick("A", Qt.ShiftModifier)
        keyRelease(Qt.Key_Shift)
        keyClick(Qt.Key_B)
        wait(20)
        compare(otherField.text, "Ab")
        verify(otherField.activeFocus)
        compare(dark.consoleState.isListening, false)
        compare(dark.consoleState.inputFocused, false)

        otherField.focus = false
        keyPress(Qt.Key_Shift)
        tryCompare(dark.consoleState, "isListening", true)
        verify(!otherField.activeFocus)
        keyRelease(Qt.Key_Shift)
        tryCompare(dark.consoleState, "isListening", false)
        settle(dark)
        settle(light)
    }
}
