import QtQuick
import Kivo

// A panel that slides in from one edge of its parent (the widget area). Its frames and the rectangle
// its content covers come from DrawerGeometry; this file only animates between them and hosts the
// content. tabSize 0 makes a modal drawer (hidden while closed); a positive tabSize keeps that strip
// showing along the edge while closed.
Item {
    id: drawer

    property int edge: DrawerGeometry.Bottom
    property real tabSize: 0
    property bool expanded: false
    property hudSafeInsets insets: HUDState.safeInsets
    // The rectangle the content covers, in the parent's coordinates (empty while closed).
    readonly property rect contentRect: DrawerGeometry.contentRect(Qt.rect(x, y, width, height), edge, tabSize,
                                                                   insets, expanded)
    readonly property bool animating: slide.running
    default property alias content: host.data

    // The content asks for a toggle; the owner flips the shared state and sets `expanded`.
    signal toggleRequested()
    function toggle() { drawer.toggleRequested() }

    readonly property rect targetFrame: parent ? DrawerGeometry.frame(parent.width, parent.height, edge, tabSize,
                                                                      insets, expanded)
                                               : Qt.rect(0, 0, 0, 0)

    x: targetFrame.x
    y: targetFrame.y
    width: targetFrame.width
    height: targetFrame.height
    visible: tabSize > 0 || expanded || slide.running

    Behavior on x { enabled: drawer.edge === DrawerGeometry.Left || drawer.edge === DrawerGeometry.Right; animation: slide }
    Behavior on y { enabled: drawer.edge === DrawerGeometry.Top || drawer.edge === DrawerGeometry.Bottom; animation: slide }

    NumberAnimation {
        id: slide
        // Opening eases out quickly; closing is shorter and accelerates away.
        duration: drawer.expanded ? 280 : 220
        easing.type: Easing.BezierSpline
        easing.bezierCurve: drawer.expanded ? [0.16, 1.0, 0.3, 1.0, 1, 1] : [0.4, 0.0, 0.2, 1.0, 1, 1]
    }

    // While open, clicks on the drawer's own background stop here; while closed they pass on.
    MouseArea {
        anchors.fill: parent
        enabled: drawer.expanded
        acceptedButtons: Qt.AllButtons
    }

    Item {
        id: host
        anchors.fill: parent
    }
}
