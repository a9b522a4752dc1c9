import QtQuick
import Kivo

// The canvas of the LifeMap widget: one LifeMapCanvasView, made once when the view shows it, bound
// to the widget's state (`lifeMap`, set by LifeMapView) and reporting back to it.
Item {
    id: host
    property LifeMapViewModel lifeMap
    readonly property alias canvas: canvasView

    LifeMapCanvasView {
        id: canvasView
        objectName: "lifeMapCanvas"
        anchors.fill: parent
        graphData: host.lifeMap ? host.lifeMap.graphData : undefined
        leverageScores: host.lifeMap ? host.lifeMap.leverageScores : ({})
        minimapCaptureTrigger: host.lifeMap ? host.lifeMap.minimapCaptureTrigger : 0
        scope: host.lifeMap ? host.lifeMap.scope : GraphScopes.global
        restoredCameraState: host.lifeMap ? host.lifeMap.restoredCameraState : undefined

        onDrillDown: (scope) => { if (host.lifeMap) host.lifeMap.drillDown(scope) }
        onPopFocus: (scope) => { if (host.lifeMap) host.lifeMap.navigateTo(scope) }
        onSelectionEvent: (event) => { if (host.lifeMap) host.lifeMap.handleSelectionEventValue(event) }
        onViewportChanged: canvasView.scheduleMinimapCaptureDebounced(0.4)
        onRendererReadyChanged: if (rendererReady && host.lifeMap) host.lifeMap.canvasReady()
    }
    onLifeMapChanged: if (canvasView.rendererReady && lifeMap) lifeMap.canvasReady()
}
