import QtQuick
import Kivo

// The widget area: everything above the console. Bottom to top: the centre widget, the party drawer,
// the settings drawer and the corner widgets. The drawers' views (`partyView`, `atticView`) are made
// once, when the area is set up, and kept: the party view keeps listening for console messages while
// its drawer is closed. A view gets `isExpanded` and `safeAreaInsets` when it declares them, and its
// signal `toggleRequested` asks for its drawer to open or close. Without a view a quiet panel stands in.
Item {
    id: container

    signal widgetTap(string widgetId)
    signal partyToggleRequest()
    signal atticToggleRequest()

    property alias widgetViewProvider: widgetCanvas.viewProvider
    property alias focusReturnTarget: widgetCanvas.focusReturnTarget
    property Component partyView: null
    property Component atticView: null

    readonly property alias partyDrawer: partyDrawer
    readonly property alias atticDrawer: atticDrawer
    readonly property alias hudOverlay: hud

    readonly property alias widgetCanvas: widgetCanvas
    readonly property alias viewport: logic
    readonly property bool overlayOccluding: logic.overlayOccluding

    function showWidget(id, animated) { return widgetCanvas.showWidget(id, animated) }
    function setPartyExpanded(expanded, animated) { setDrawer(partyDrawer, expanded, animated) }
    function setAtticExpanded(expanded, animated) { setDrawer(atticDrawer, expanded, animated) }
    function setOverlayOccluding(occluding) { logic.overlayOccluding = occluding }

    function setDrawer(drawer, expanded, animated) {
        if (expanded)
            syncSafeInsets()
        drawer.setExpanded(expanded, animated)
    }

    // The corner widgets' insets go to the shared state (equal ones are dropped there); the drawers
    // follow them through their bindings, each reshaped for its kind of drawer.
    function syncSafeInsets() { HUDState.safeInsets = hud.safeInsets }

    CanvasViewport {
        id: logic
        size: Qt.size(container.width, container.height)
        topExpanded: atticDrawer.expanded
        topContent: atticDrawer.contentRect
        bottomExpanded: partyDrawer.expanded
        bottomContent: partyDrawer.contentRect
    }

    // The widget always lies over the whole area; it is hidden while an overlay covers the cockpit.
    WidgetCanvas {
        id: widgetCanvas
        anchors.fill: parent
        visible: !logic.overlayOccluding
    }

    // Outside the viewport the widget takes no pointer: these two bands take it instead.
    MouseArea {
        objectName: "viewportGuardTop"
        x: 0; y: 0; width: container.width
        height: logic.viewport.height > 0 ? logic.viewport.y : container.height
        visible: height > 0
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: function(wheel) { wheel.accepted = true }
    }
    MouseArea {
        objectName: "viewportGuardBottom"
        x: 0; width: container.width
        y: logic.viewport.height > 0 ? logic.viewport.y + logic.viewport.height : container.height
        height: container.height - y
        visible: height > 0
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: function(wheel) { wheel.accepted = true }
    }

    DrawerPanel {
        id: partyDrawer
        objectName: "partyDrawer"
        edge: DrawerGeometry.Bottom
        tabSize: 0
        insets: hud.safeInsets.forDrawer(2)  // full screen
        focusReturnTarget: container.focusReturnTarget
        onToggleRequested: container.partyToggleRequest()
    }
    DrawerPanel {
        id: atticDrawer
        objectName: "atticDrawer"
        edge: DrawerGeometry.Top
        tabSize: 36
        insets: hud.safeInsets.forDrawer(0)  // top persistent
        focusReturnTarget: container.focusReturnTarget
        onToggleRequested: container.atticToggleRequest()
    }
    HUDOverlay {
        id: hud
        anchors.fill: parent
        onWidgetTapped: function(widgetId) { container.widgetTap(widgetId) }
        onSafeInsetsChanged: container.syncSafeInsets()
    }

    Component {
        id: partyPlaceholder
        DrawerPlaceholder { title: "Party" }
    }
    Component {
        id: atticPlaceholder
        DrawerPlaceholder { title: "Settings"; tabHeight: 36 }
    }

    // Puts a drawer's view in it for good, bound to the drawer's state.
    function fillDrawer(drawer, view) {
        const item = view.createObject(drawer.contentHost, { width: Qt.binding(() => drawer.width),
                                                             height: Qt.binding(() => drawer.height) })
        if (!item)
            return null
        if ("isExpanded" in item)
            item.isExpanded = Qt.binding(() => drawer.expanded)
        if ("safeAreaInsets" in item)
            item.safeAreaInsets = Qt.binding(() => drawer.insets)
        if (item.toggleRequested)
            item.toggleRequested.connect(drawer.toggle)
        return item
    }
    property Item partyContent: null
    property Item atticContent: null
    Component.onCompleted: {
        partyContent = fillDrawer(partyDrawer, partyView || partyPlaceholder)
        atticContent = fillDrawer(atticDrawer, atticView || atticPlaceholder)
        syncSafeInsets()
    }

    // The pointer is watched only while a drawer is open and nothing covers the cockpit; events of
    // other windows never reach this item.
    HoverHandler {
        id: pointer
        enabled: logic.tracksPointer
        onPointChanged: logic.pointerMoved(point.position)
    }
    onWidthChanged: syncSafeInsets()
    onHeightChanged: syncSafeInsets()
}
