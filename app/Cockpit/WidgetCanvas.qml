import QtQuick
import Kivo

// The centre widget: one view per widget id, made on its first show and kept (hidden while off
// centre) so a widget comes back as it was; a 0.25 s cross-fade between widgets.
Item {
    id: canvas

    // The widget catalogue: a function (widget id) -> Component of the widget's full view, or null.
    // The view gets `restoredSnapshot`, `saveSnapshot`, `widgetId` and `inCentre` when it declares them. Without a view a
    // quiet placeholder with the widget's name stands in.
    property var viewProvider: null
    // Takes the keyboard when a focused widget leaves the centre (the cockpit root).
    property Item focusReturnTarget: null

    readonly property string currentWidgetId: logic.currentWidgetId
    readonly property alias logic: logic
    readonly property bool fading: fade.running
    // Widget id -> host item, for every view made so far.
    property var hosts: ({})
    // The views of a cross-fade in flight, and the id that was in the centre when it began.
    property Item fadeIn: null
    property Item fadeOut: null
    property string fadePrevious: ""

    WidgetCanvasState { id: logic }

    // Keeps the pictures the HUD corners show of the timeline and the LifeMap up to date.
    WidgetSnapshotCoordinator {
        id: snapshots
        hostProvider: function(id) { return canvas.hosts[id] || null }
        currentWidgetIdProvider: function() { return logic.currentWidgetId }
    }
    onWidthChanged: snapshots.canvasDidLayout()
    onHeightChanged: snapshots.canvasDidLayout()

    Component {
        id: hostComponent
        Item {
            id: host
            property string widgetId
            // Bumped when the catalogue's view for this widget changes: the view is made again.
            property int viewRevision: 0
            readonly property Item view: viewLoader.item
            // The widget's opening and closing, for the view that declares `inCentre`: an overlay
            // over the cockpit hides the canvas, but the widget stays in the centre under it.
            readonly property bool inCentre: arriving || logic.currentWidgetId === host.widgetId
            // Made for the switch in progress: its view counts as in the centre from the start, so
            // it never sees a leaving before its first coming.
            property bool arriving: false
            anchors.fill: parent
            visible: false
            // Only the centre widget takes input: a click during the cross-fade reaches the view
            // coming in, never the one on its way out.
            enabled: logic.currentWidgetId === host.widgetId
            Loader {
                id: viewLoader
                anchors.fill: parent
                sourceComponent: host.viewRevision >= 0 && canvas.viewProvider
                                 ? (canvas.viewProvider(host.widgetId) || placeholder) : placeholder
                onLoaded: {
                    const id = parent.widgetId
                    if ("restoredSnapshot" in item)
                        item.restoredSnapshot = logic.snapshot(id)
                    if ("saveSnapshot" in item)
                        item.saveSnapshot = function(value) { logic.saveSnapshot(id, value) }
                    if ("widgetId" in item)
                        item.widgetId = id
                    if ("inCentre" in item)
                        item.inCentre = Qt.binding(function() { return host.inCentre })
                }
            }
        }
    }

    Component {
        id: placeholder
        Item {
            property string widgetId
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: logic.displayName(parent.widgetId)
                color: Appearance.kivo.textTertiary
                font.pixelSize: 13
                font.letterSpacing: 2
                font.capitalization: Font.AllUppercase
            }
        }
    }

    ParallelAnimation {
        id: fade
        NumberAnimation { target: canvas.fadeIn; property: "opacity"; from: 0; to: 1; duration: 250; easing.type: Easing.InOutQuad }
        NumberAnimation { target: canvas.fadeOut; property: "opacity"; to: 0; duration: 250; easing.type: Easing.InOutQuad }
        onStopped: canvas.finishFade()
    }

    function finishFade() {
        if (canvas.fadeOut) {
            // Switched straight back: the old view is the centre again and stays.
            canvas.fadeOut.visible = logic.currentWidgetId === canvas.fadePrevious
            canvas.fadeOut.opacity = 1
        }
        if (canvas.fadeIn)
            canvas.fadeIn.opacity = 1
        canvas.fadeOut = null
        canvas.fadeIn = null
    }

    function holdsFocus(item) {
        for (let f = Window.activeFocusItem; f; f = f.parent)
            if (f === item)
                return true
        return false
    }

    // Makes `id` the centre widget. An id that names no widget changes nothing.
    function showWidget(id, animated) {
        if (!logic.namesWidget(id))
            return false
        if (fade.running)
            fade.stop()
        let view = hosts[id]
        if (!view) {
            view = hostComponent.createObject(canvas, { widgetId: id, arriving: true })
            hosts[id] = view
        }
        const previous = logic.currentWidgetId
        const old = previous !== "" ? hosts[previous] : null
        const switching = previous !== id
        if (switching)
            snapshots.widgetWillDeactivate(previous, id)
        if (old && old !== view && holdsFocus(old) && focusReturnTarget)
            focusReturnTarget.forceActiveFocus()
        view.visible = true
        if (switching)
            snapshots.widgetDidDeactivate(previous, id)
        logic.activate(id)
        view.arriving = false
        if (switching)
            snapshots.widgetDidActivate(id)
        if (animated && old && old !== view) {
            canvas.fadePrevious = previous
            canvas.fadeIn = view
            canvas.fadeOut = old
            view.opacity = 0
            fade.start()
        } else {
            view.opacity = 1
            if (old && old !== view)
                old.visible = false
        }
        return true
    }

    function hostFor(id) { return hosts[id] || null }

    // A view registered (or replaced) after its widget was first shown takes the place of the old one.
    function refreshView(id) {
        const host = hosts[id]
        if (host)
            host.viewRevision++
    }
    Connections {
        target: WidgetCatalogue
        function onViewsChanged(id) { canvas.refreshView(id) }
    }

    Component.onCompleted: showWidget(HUDState.activeWidgetId, false)
}
