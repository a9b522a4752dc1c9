import QtQuick
import Kivo

// The widget area: everything above the console. Bottom to top: the centre widget, the party drawer,
// the settings drawer and the corner widgets. The drawers and the corner layer are slots their own
// views fill: a drawer offers `expanded` (bool), `contentRect` (rect, container coordinates) and
// `setExpanded(bool, animated)`; the corner layer offers `safeAreaInsets` and the signal `widgetTap`.
Item {
    id: container

    signal widgetTap(string widgetId)
    signal partyToggleRequest()
    signal atticToggleRequest()

    property alias widgetViewProvider: widgetCanvas.viewProvider
    property alias focusReturnTarget: widgetCanvas.focusReturnTarget
    property alias partyDrawer: partySlot.sourceComponent
    property alias atticDrawer: atticSlot.sourceComponent
    property alias hudOverlay: hudSlot.sourceComponent

    readonly property alias widgetCanvas: widgetCanvas
    readonly property alias viewport: logic
    readonly property bool overlayOccluding: logic.overlayOccluding

    function showWidget(id, animated) { return widgetCanvas.showWidget(id, animated) }
    function setPartyExpanded(expanded, animated) { setDrawer(partySlot.item, expanded, animated) }
    function setAtticExpanded(expanded, animated) { setDrawer(atticSlot.item, expanded, animated) }
    function setOverlayOccluding(occluding) { logic.overlayOccluding = occluding }

    function setDrawer(drawer, expanded, animated) {
        if (expanded)
            syncSafeInsets()
        if (drawer && drawer.setExpanded)
            drawer.setExpanded(expanded, animated)
    }

    // The corner widgets' insets go to the shared state (equal ones are dropped there) and, reshaped,
    // to both drawers.
    function syncSafeInsets() {
        const hud = hudSlot.item
        if (!hud || hud.safeAreaInsets === undefined)
            return
        const insets = hud.safeAreaInsets
        HUDState.safeInsets = insets
        if (partySlot.item && "safeAreaInsets" in partySlot.item)
            partySlot.item.safeAreaInsets = insets.forDrawer(2)  // full screen
        if (atticSlot.item && "safeAreaInsets" in atticSlot.item)
            atticSlot.item.safeAreaInsets = insets.forDrawer(0)  // top persistent
    }

    CanvasViewport {
        id: logic
        size: Qt.size(container.width, container.height)
        topExpanded: !!(atticSlot.item && atticSlot.item.expanded)
        topContent: atticSlot.item && atticSlot.item.contentRect ? atticSlot.item.contentRect : Qt.rect(0, 0, 0, 0)
        bottomExpanded: !!(partySlot.item && partySlot.item.expanded)
        bottomContent: partySlot.item && partySlot.item.contentRect ? partySlot.item.contentRect : Qt.rect(0, 0, 0, 0)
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

    Loader { id: partySlot; objectName: "partyDrawerSlot"; anchors.fill: parent }
    Loader { id: atticSlot; objectName: "atticDrawerSlot"; anchors.fill: parent }
    Loader {
        id: hudSlot
        objectName: "hudOverlaySlot"
        anchors.fill: parent
        onLoaded: container.syncSafeInsets()
    }
    Connections {
        target: hudSlot.item
        ignoreUnknownSignals: true
        function onWidgetTap(widgetId) { container.widgetTap(widgetId) }
        function onSafeAreaInsetsChanged() { container.syncSafeInsets() }
    }
    Connections {
        target: partySlot.item
        ignoreUnknownSignals: true
        function onToggleRequest() { container.partyToggleRequest() }
    }
    Connections {
        target: atticSlot.item
        ignoreUnknownSignals: true
        function onToggleRequest() { container.atticToggleRequest() }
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
