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
    // Open, or opening, or still closing: the content shows its open state until the drawer is shut.
    property bool expanded: false
    property hudSafeInsets insets: HUDState.safeInsets
    // Takes the keyboard when the drawer closes over a focused view inside it (the cockpit root).
    property Item focusReturnTarget: null
    // The rectangle the content covers, in the parent's coordinates (empty while closed).
    readonly property rect contentRect: DrawerGeometry.contentRect(Qt.rect(x, y, width, height), edge, tabSize,
                                                                   insets, expanded)
    readonly property bool animating: slide.running
    readonly property alias contentHost: host
    default property alias content: host.data

    // The content asks for a toggle; the owner flips the shared state and calls setExpanded.
    signal toggleRequested()
    function toggle() { drawer.toggleRequested() }

    // Opens or closes. A value equal to `expanded` does nothing, also while the drawer closes: it
    // finishes closing first. A request to open made meanwhile is kept and opens it once it is shut,
    // so the drawer never stays closed against the last request.
    function setExpanded(value, animated) {
        wanted = value
        if (closing || value === expanded)
            return
        if (value && !parent)
            return
        if (!value)
            giveFocusBack()
        sliding = animated
        if (value)
            expanded = true
        else if (animated)
            closing = true
        else
            expanded = false
        // Nothing to move (no room yet): the change is done at once.
        if (!slide.running)
            settled()
    }

    property bool wanted: false
    property bool closing: false
    // Only opening and closing slide; a resize moves the drawer at once.
    property bool sliding: false
    readonly property bool shown: expanded && !closing

    function settled() {
        sliding = false
        if (!closing)
            return
        closing = false
        expanded = false
        if (wanted)
            setExpanded(true, true)
    }

    function giveFocusBack() {
        if (!focusReturnTarget)
            return
        for (let f = Window.activeFocusItem; f; f = f.parent) {
            if (f === drawer) {
                focusReturnTarget.forceActiveFocus()
                return
            }
        }
    }

    readonly property rect targetFrame: parent ? DrawerGeometry.frame(parent.width, parent.height, edge, tabSize,
                                                                      insets, shown)
                                               : Qt.rect(0, 0, 0, 0)

    x: targetFrame.x
    y: targetFrame.y
    width: targetFrame.width
    height: targetFrame.height
    visible: tabSize > 0 || expanded || slide.running

    Behavior on x { enabled: drawer.sliding && (drawer.edge === DrawerGeometry.Left || drawer.edge === DrawerGeometry.Right); animation: slide }
    Behavior on y { enabled: drawer.sliding && (drawer.edge === DrawerGeometry.Top || drawer.edge === DrawerGeometry.Bottom); animation: slide }

    NumberAnimation {
        id: slide
        // Opening eases out quickly; closing is shorter and accelerates away.
        duration: drawer.shown ? 280 : 220
        easing.type: Easing.BezierSpline
        easing.bezierCurve: drawer.shown ? [0.16, 1.0, 0.3, 1.0, 1, 1] : [0.4, 0.0, 0.2, 1.0, 1, 1]
        // A slide cut short by a new target does not count: only arriving ends it.
        onRunningChanged: if (!running && drawer.x === drawer.targetFrame.x && drawer.y === drawer.targetFrame.y) drawer.settled()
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
