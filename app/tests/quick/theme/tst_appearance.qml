import QtQuick
import QtQuick.Window
import QtTest
import Kivo

// Views take their colours from the appearance of their subtree: a forced appearance above them,
// else the process's. Changing either re-colours them at once.
TestCase {
    id: testCase
    name: "Appearance"

    readonly property color darkSurface: Qt.rgba(0.1, 0.07, 0.09, 1)
    readonly property color lightSurface: Qt.rgba(1.0, 0.99, 0.97, 1)
    readonly property color accent: Qt.rgba(1.0, 0.7, 0.28, 1)

    Component {
        id: tree
        Item {
            property alias middle: middle
            property alias probe: probe
            property alias elsewhere: elsewhere
            Appearance.forced: Appearance.Dark
            Item {
                id: middle
                Rectangle {
                    id: probe
                    width: 10
                    height: 10
                    color: Appearance.kivo.surface
                    border.color: Appearance.kivo.accent
                    property bool dark: Appearance.isDark
                }
            }
            Item {
                id: elsewhere
                Appearance.forced: Appearance.Light
            }
        }
    }

    Component {
        id: windowWithContent
        Window {
            property alias probe: probe
            width: 40
            height: 40
            Appearance.forced: Appearance.Light
            Item {
                Rectangle {
                    id: probe
                    color: Appearance.kivo.surface
                }
            }
        }
    }

    function cleanup() {
        Color.forced = Appearance.System
    }

    function test_forced_subtree_recolours() {
        const t = createTemporaryObject(tree, testCase)
        verify(Qt.colorEqual(t.probe.color, darkSurface))
        verify(t.probe.dark)

        t.Appearance.forced = Appearance.Light
        verify(Qt.colorEqual(t.probe.color, lightSurface))
        verify(!t.probe.dark)

        // The nearest forced appearance wins.
        t.middle.Appearance.forced = Appearance.Dark
        verify(Qt.colorEqual(t.probe.color, darkSurface))
        t.middle.Appearance.forced = Appearance.System
        verify(Qt.colorEqual(t.probe.color, lightSurface))

        // A fixed entry is the same in both.
        verify(Qt.colorEqual(t.probe.border.color, accent))
    }

    function test_follows_the_process_where_nothing_is_forced() {
        const t = createTemporaryObject(tree, testCase)
        t.Appearance.forced = Appearance.System
        Color.forced = Appearance.Dark
        verify(Color.isDark)
        verify(Qt.colorEqual(t.probe.color, darkSurface))
        verify(Qt.colorEqual(Color.Kivo.surface, darkSurface))
        Color.forced = Appearance.Light
        verify(!Color.isDark)
        verify(Qt.colorEqual(t.probe.color, lightSurface))
        verify(Qt.colorEqual(Color.Kivo.surface, lightSurface))
        // A forced subtree does not follow the process.
        t.Appearance.forced = Appearance.Dark
        verify(Qt.colorEqual(t.probe.color, darkSurface))
    }

    function test_moving_an_item_takes_its_new_parents_appearance() {
        const t = createTemporaryObject(tree, testCase)
        verify(Qt.colorEqual(t.probe.color, darkSurface))
        t.probe.parent = t.elsewhere
        verify(Qt.colorEqual(t.probe.color, lightSurface))
        t.elsewhere.Appearance.forced = Appearance.System
        verify(Qt.colorEqual(t.probe.color, darkSurface))
    }

    function test_a_window_forces_its_content() {
        const w = createTemporaryObject(windowWithContent, testCase)
        verify(Qt.colorEqual(w.probe.color, lightSurface))
        w.Appearance.forced = Appearance.Dark
        verify(Qt.colorEqual(w.probe.color, darkSurface))
    }

    function test_hex_texts() {
        compare(Color.toHexString(Color.fromHex(" #ff8800\n")), "#FF8800")
        compare(Color.fromHex("zz"), undefined)
        verify(Qt.colorEqual(Color.fromHex("0x11223344"), "#223344"))
        compare(Color.toHexString(Color.Kivo.accent), "#FFB247")
        verify(Color.names.indexOf("pathQueued") >= 0)
    }
}
