import QtQuick
import QtQuick.Window
import QtTest
import Kivo
import KivoTest

// The overlay layer over a stand-in cockpit, with a fixture view registered for the prompt creator.
TestCase {
    id: testCase
    name: "OverlayLayer"
    when: windowShown

    Component {
        id: fixtureView
        Item {
            property var overlay
            property var content
            implicitWidth: 240
            implicitHeight: 140
            Column {
                x: 24
                y: 24
                spacing: 8
                Text {
                    text: "Fixture view"
                    font.pixelSize: 16
                    font.bold: true
                    color: Appearance.kivo.textPrimary
                }
                Text {
                    text: "An overlay's own content"
                    font.pixelSize: 11
                    color: Appearance.kivo.textSecondary
                }
                Rectangle {
                    objectName: "closeButton"
                    width: 60; height: 22; radius: 4
                    color: Appearance.kivo.accent
                    Text {
                        anchors.centerIn: parent
                        text: "Close"
                        font.pixelSize: 11
                        font.bold: true
                        color: "black"
                    }
                    MouseArea { anchors.fill: parent; onClicked: overlay.dismiss() }
                }
            }
        }
    }

    // A view that paints every point of its rectangle and counts the presses that reach it.
    Component {
        id: filledView
        Rectangle {
            property var overlay
            property int presses: 0
            objectName: "filledView"
            implicitWidth: 240
            implicitHeight: 140
            color: "#ff00ff"
            MouseArea { anchors.fill: parent; onPressed: parent.presses++ }
        }
    }

    Component {
        id: cockpit
        Window {
            property int mode: Appearance.Dark
            property alias layer: overlayLayer
            property alias root: cockpitRoot
            width: 400
            height: 300
            visible: true
            Rectangle {
                id: cockpitRoot
                Appearance.forced: mode
                anchors.fill: parent
                focus: true
                color: Appearance.kivo.graphBackground
                property int presses: 0
                Text {
                    x: 16; y: 12
                    text: "Cockpit below"
                    font.pixelSize: 14
                    color: Appearance.kivo.textPrimary
                }
                MouseArea { anchors.fill: parent; onPressed: cockpitRoot.presses++ }
                OverlayLayer {
                    id: overlayLayer
                    focusReturnTarget: cockpitRoot
                }
            }
        }
    }

    function initTestCase() {
        OverlayRegistry.registerView("promptCreation", fixtureView)
    }

    function cleanup() {
        OverlayRegistry.registerView("promptCreation", fixtureView)
    }

    function makeCockpit(mode) {
        const window = createTemporaryObject(cockpit, testCase, { mode: mode })
        waitForRendering(window.contentItem)
        return window
    }

    function test_the_frame_in_both_appearances_data() {
        return [{ tag: "dark", mode: Appearance.Dark }, { tag: "light", mode: Appearance.Light }]
    }

    function test_the_frame_in_both_appearances(data) {
        const window = makeCockpit(data.mode)
        NotificationCenter.post("openPromptCreation")
        compare(window.layer.panel.width, 240)
        compare(window.layer.panel.height, 140)
        waitForRendering(window.contentItem)
        compare(Golden.compare(window.contentItem, "overlay_" + data.tag), "")
        window.layer.controller.dismiss()
    }

    function test_nothing_shown_lets_the_cockpit_have_the_mouse_and_keys() {
        const window = makeCockpit(Appearance.Dark)
        mouseClick(window.root, 10, 10)
        compare(window.root.presses, 1)
        keyClick(Qt.Key_Escape)
        verify(!window.layer.controller.active)
    }

    SignalSpy {
        id: activeChanges
        signalName: "overlayActiveChange"
    }

    function test_escape_and_presses() {
        const window = makeCockpit(Appearance.Dark)
        activeChanges.target = window.layer
        activeChanges.clear()
        NotificationCenter.post("openPromptCreation")
        verify(window.layer.activeFocus)
        keyClick(Qt.Key_Escape)
        verify(!window.layer.controller.active)
        verify(window.root.activeFocus)

        NotificationCenter.post("openPromptCreation")
        mouseClick(window.contentItem, 200, 40)   // inside the frame, off the panel
        verify(window.layer.controller.active)
        mouseClick(window.contentItem, 10, 150)   // outside the frame
        verify(!window.layer.controller.active)
        compare(window.root.presses, 0)

        NotificationCenter.post("openPromptCreation")
        const close = findChild(window.layer, "closeButton")
        mouseClick(close)
        verify(!window.layer.controller.active)
        compare(activeChanges.count, 6)
        compare(activeChanges.signalArguments[5][0], false)
    }

    // Points of the panel (240 x 140, chamfer 16) by where they lie: in a cut corner, or just
    // inside the outline next to a cut.
    function test_the_view_is_clipped_to_the_chamfered_outline_data() {
        return [
            { tag: "top left cut", x: 3, y: 3, shown: false },
            { tag: "top right cut", x: 236, y: 3, shown: false },
            { tag: "bottom left cut", x: 3, y: 136, shown: false },
            { tag: "bottom right cut", x: 236, y: 136, shown: false },
            { tag: "beside the top left cut", x: 24, y: 4, shown: true },
            { tag: "below the top right cut", x: 235, y: 24, shown: true },
            { tag: "beside the bottom left cut", x: 24, y: 135, shown: true },
            { tag: "above the bottom right cut", x: 235, y: 115, shown: true },
            { tag: "middle", x: 120, y: 70, shown: true }
        ]
    }

    function test_the_view_is_clipped_to_the_chamfered_outline(data) {
        OverlayRegistry.registerView("promptCreation", filledView)
        const window = makeCockpit(Appearance.Dark)
        NotificationCenter.post("openPromptCreation")
        waitForRendering(window.contentItem)
        const panel = window.layer.panel
        const view = findChild(window.layer, "filledView")
        const at = panel.mapToItem(window.contentItem, data.x, data.y)
        const pixel = grabImage(window.contentItem).pixel(at.x, at.y)
        compare(Qt.colorEqual(pixel, "#ff00ff"), data.shown)
        mouseClick(window.contentItem, at.x, at.y)
        compare(view.presses, data.shown ? 1 : 0)
        verify(window.layer.controller.active)
        window.layer.controller.dismiss()
    }
}
