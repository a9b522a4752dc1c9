import QtQuick
import Kivo

// The full LifeMap widget: the canvas (from `canvasHost`, which reports drill-downs, pops,
// selections and readiness to `state`), the breadcrumb near the top, and the card of the selected
// node beside it, draggable. The cockpit hands in `restoredSnapshot` and `saveSnapshot`.
Item {
    id: view
    property alias restoredSnapshot: lifeMap.restoredSnapshot
    property alias saveSnapshot: lifeMap.saveSnapshot
    // The canvas (LifeMapCanvasHost unless a test hands in another).
    property Component canvasHost: defaultCanvasHost
    readonly property LifeMapViewModel state: LifeMapViewModel { id: lifeMap }

    Component {
        id: defaultCanvasHost
        LifeMapCanvasHost {}
    }

    Loader {
        id: canvas
        anchors.fill: parent
        sourceComponent: view.canvasHost
        onLoaded: if (item.hasOwnProperty("lifeMap")) item.lifeMap = lifeMap
    }

    BreadcrumbPill {
        objectName: "breadcrumb"
        x: 200
        y: 50
        scope: lifeMap.scope
        history: lifeMap.scopeHistory
        onNavigate: (target) => lifeMap.navigateTo(target)
    }

    LifeMapNodeDetailCard {
        id: card
        objectName: "detailCard"
        visible: lifeMap.hasSelection
        z: 10
        width: 320
        nodeId: lifeMap.selectedId
        fallbackKind: lifeMap.selectedKind
        fallbackName: lifeMap.selectedName
        // Names the properties the placement reads, so the binding follows them. The view fills the
        // widget area, so the corner widgets' room is in its own coordinates.
        readonly property point centre: (lifeMap.selectionPoint, lifeMap.dragOffset,
                                         lifeMap.cardCenter(view.width, view.height, HUDState.safeInsets))
        x: centre.x - width / 2
        y: centre.y - height / 2
        onCloseRequested: lifeMap.clearSelection()
        onLinkedNodeSelected: (id, kind, name) => lifeMap.selectLinkedNode(id, kind, name)
        DragHandler {
            target: null
            dragThreshold: 4
            onTranslationChanged: if (active) lifeMap.dragChanged(translation.x, translation.y)
            onActiveChanged: if (!active) lifeMap.dragEnded()
        }
    }

    // Set by the widget's host; a view shown on its own is in the centre. The cockpit keeps the view
    // while another widget is in the centre: each coming to the centre is an appearance (the graph is
    // read again, so what changed meanwhile is drawn) and each leaving a disappearance (the snapshot
    // is saved). An overlay hides the view without taking it from the centre, so it is neither.
    property bool inCentre: true
    onInCentreChanged: inCentre ? lifeMap.appear() : lifeMap.disappear()
    Component.onCompleted: if (inCentre) lifeMap.appear()
    Component.onDestruction: if (inCentre) lifeMap.disappear()
}
