import QtQuick
import QtQuick.Window
import Kivo

// A visible window in a forced appearance, painted in that appearance's background, holding the
// view under test at (10, 10) with `viewWidth`; `view` is the created view.
Window {
    id: frame
    property bool dark: true
    property Component content
    property real viewWidth: 360
    readonly property alias view: loader.item
    readonly property alias holder: backdrop

    visible: true
    width: viewWidth + 20
    height: Math.max(60, (loader.item ? loader.item.height : 40) + 20)
    Appearance.forced: dark ? Appearance.Dark : Appearance.Light

    Rectangle {
        id: backdrop
        anchors.fill: parent
        color: Appearance.kivo.backgroundDark
        Loader {
            id: loader
            x: 10
            y: 10
            width: frame.viewWidth
            sourceComponent: frame.content
        }
    }
}
