import QtQuick
import QtQuick.Window
import QtTest
import Kivo

TestCase {
    name: "SymbolIcon"
    when: windowShown
    width: 100
    height: 100

    Component {
        id: iconOnBlack
        Window {
            property alias icon: symbol
            property alias box: background
            width: 48
            height: 48
            visible: true
            Rectangle {
                id: background
                anchors.fill: parent
                color: "black"
                SymbolIcon { id: symbol; size: 48 }
            }
        }
    }

    function test_a_symbol_is_drawn_in_its_colour() {
        const window = createTemporaryObject(iconOnBlack, null)
        const box = window.box
        window.icon.name = "plus"
        window.icon.color = "#ff0000"
        verify(window.icon.valid)
        compare(window.icon.width, 48)
        waitForRendering(box)
        let image = grabImage(box)
        compare(image.pixel(24, 32), Qt.rgba(1, 0, 0, 1))   // on the vertical bar
        compare(image.pixel(4, 4), Qt.rgba(0, 0, 0, 1))     // beside it
        window.icon.color = "#00ff00"
        waitForRendering(box)
        image = grabImage(box)
        compare(image.pixel(24, 32), Qt.rgba(0, 1, 0, 1))
    }

    function test_an_unknown_name_draws_nothing() {
        const window = createTemporaryObject(iconOnBlack, null)
        const box = window.box
        window.icon.name = "no.such.symbol"
        window.icon.color = "#ff0000"
        verify(!window.icon.valid)
        waitForRendering(box)
        compare(grabImage(box).pixel(24, 32), Qt.rgba(0, 0, 0, 1))
    }
}
