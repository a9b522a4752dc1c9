import QtQuick
import QtTest
import Kivo

TestCase {
    name: "MainWindow"

    Component {
        id: mainWindow
        Main {}
    }

    function test_opens_titled() {
        const window = createTemporaryObject(mainWindow, null, { visible: false })
        verify(window !== null)
        compare(window.title, "Kivo")
        verify(window.minimumWidth > 0)
    }
}
