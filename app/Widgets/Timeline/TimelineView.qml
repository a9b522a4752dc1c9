import QtQuick
import Kivo

// The timeline strip: the past to the left of the today line, today and the future to the right,
// one node per group of a day, scrolling sideways. It scrolls to today once when it first comes on
// screen, and again on "recenter" while the timeline is the active widget.
Item {
    id: view

    readonly property alias strip: model
    readonly property alias flickable: flick
    readonly property real axisY: height * 0.5
    readonly property var kivo: Appearance.kivo
    function fade(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    // The content x that puts the today line in the middle of the viewport, within the content.
    function todayContentX() {
        return Math.max(0, Math.min(model.todayX - flick.width / 2, flick.contentWidth - flick.width))
    }
    function scrollToToday(animated) {
        recenter.stop()
        if (animated) {
            recenter.to = todayContentX()
            recenter.start()
        } else {
            flick.contentX = todayContentX()
        }
    }

    // Where the today line was last laid out, in how wide a view, and where it then was on screen
    // (kept as the strip scrolls, but not while the flickable alone holds its content in bounds
    // during a resize): when the content grows or shrinks on the past side (new data, measured
    // widths) the scroll follows it, and when the view is resized (the window taking its full size)
    // the line keeps its share of the width, so it keeps its place on screen.
    property real shownTodayX: 0
    property real shownWidth: 0
    property real todayShownAt: 0

    TimelineStripModel {
        id: model
        viewWidth: view.width
        onInitialCenterRequestChanged: view.scrollToToday(false)
        // The model's own width, which its today line follows (the view's may be ahead of it).
        onGeometryChanged: {
            const shownAt = view.todayShownAt
            // A view that had no width yet (the centring came before the window's layout) centres it.
            const place = view.shownWidth > 0 ? shownAt * viewWidth / view.shownWidth : viewWidth / 2
            const moved = todayX !== view.shownTodayX || viewWidth !== view.shownWidth
            view.shownTodayX = todayX
            view.shownWidth = viewWidth
            if (moved && !recenter.running)
                flick.contentX = Math.max(0, Math.min(todayX - place, contentWidth - viewWidth))
            view.todayShownAt = todayX - flick.contentX
        }
    }

    // A mouse wheel turned up or down scrolls the strip sideways.
    WheelHandler {
        objectName: "wheel"
        target: null
        onWheel: function(event) {
            const step = event.angleDelta.x !== 0 ? event.angleDelta.x : event.angleDelta.y
            flick.contentX = Math.max(0, Math.min(flick.contentX - step, flick.contentWidth - flick.width))
        }
    }

    Flickable {
        id: flick
        objectName: "timelineFlickable"
        anchors.fill: parent
        contentWidth: model.contentWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        function reportRange() { model.setVisibleRange(contentX, contentX + width) }
        onContentXChanged: {
            reportRange()
            if (width === view.shownWidth)
                view.todayShownAt = view.shownTodayX - contentX
        }
        onWidthChanged: reportRange()
        Component.onCompleted: reportRange()

        // The past axis runs from well beyond the content's leading edge to the today line.
        Rectangle {
            objectName: "pastAxis"
            x: -2000
            y: view.axisY - 1
            width: model.todayX + 2000
            height: 2
            color: view.fade(view.kivo.accent, 0.4)
        }
        // The future axis fades out half a view width after the today line.
        Rectangle {
            objectName: "futureAxis"
            x: model.todayX
            y: view.axisY - 1
            width: view.width * 0.5
            height: 2
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: view.fade(view.kivo.accent, 0.5) }
                GradientStop { position: 0.5; color: view.fade(view.kivo.accent, 0.3) }
                GradientStop { position: 1; color: view.fade(view.kivo.accent, 0) }
            }
        }
        TodayMarker {
            objectName: "todayMarker"
            x: model.todayX - 48
            width: 96
            height: view.height
        }
        Repeater {
            model: model
            TimelineNode {
                strip: model
                axisY: view.axisY
            }
        }
    }

    NumberAnimation {
        id: recenter
        target: flick
        property: "contentX"
        duration: 300
        easing.type: Easing.InOutQuad
    }

    Connections {
        target: NotificationCenter
        function onPosted(name) {
            if (name === "recenter" && HUDState.activeWidgetId === "timeline")
                view.scrollToToday(true)
        }
    }

    Component.onCompleted: {
        shownTodayX = model.todayX
        shownWidth = model.viewWidth
        todayShownAt = shownTodayX - flick.contentX
        model.appeared()
    }
    onVisibleChanged: if (visible) model.appeared()
}
