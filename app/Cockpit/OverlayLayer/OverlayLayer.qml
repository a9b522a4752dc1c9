import QtQuick
import Kivo

// The cockpit's topmost layer: one view at a time over everything, on a dimming scrim. Escape and a
// press outside the panel's frame close it; with nothing shown the layer takes no input at all.
// A view registered in OverlayRegistry gets `overlay` (the controller: dismiss(), closeEditor(),
// answerMove(), selectMove(), deleteEntry()) and `content` (what it shows) when it declares them.
FocusScope {
    id: layer

    // Takes the keyboard back when an overlay closes (the cockpit root).
    property Item focusReturnTarget: null
    // Told on every change between shown and nothing shown, and only then (the canvas below stops
    // treating the mouse as its own while one is shown).
    signal overlayActiveChange(bool active)
    readonly property alias controller: overlay
    readonly property alias panel: panel

    anchors.fill: parent
    visible: overlay.active
    enabled: overlay.active

    OverlayController {
        id: overlay
        layerSize: Qt.size(layer.width, layer.height)
        onActiveChanged: function(active) {
            if (active)
                layer.forceActiveFocus()
            layer.overlayActiveChange(active)
        }
        onDismissed: if (layer.focusReturnTarget) layer.focusReturnTarget.forceActiveFocus()
    }

    Keys.onEscapePressed: function(event) { event.accepted = overlay.handleEscape() }
    // The layer holds the keyboard as it holds the mouse: a key its view leaves unused (a letter or
    // the space bar typed before a field is focused) stops here, or the cockpit below would open a
    // drawer behind the overlay. Escape the overlay does not take and Tab's focus chain go on.
    Keys.onPressed: function(event) {
        event.accepted = event.key !== Qt.Key_Escape && event.key !== Qt.Key_Tab && event.key !== Qt.Key_Backtab
    }

    // The scrim: every press on the layer lands here unless the view takes it, and the pointer's
    // hovering stops here too.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.6)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onPressed: function(mouse) { mouse.accepted = overlay.handlePress(Qt.point(mouse.x, mouse.y)) }
        }
    }

    // The panel: the view's own size within the limits, centred; the view is clipped to the
    // chamfered outline, which is drawn over it.
    Item {
        id: panel
        readonly property real chamfer: 16
        width: Math.min(view.item ? view.item.implicitWidth : 0, overlay.panelLimit.width)
        height: Math.min(view.item ? view.item.implicitHeight : 0, overlay.panelLimit.height)
        anchors.centerIn: parent

        Glow {
            id: shadow
            anchors.fill: parent
            anchors.margins: -extent
            color: Qt.rgba(0, 0, 0, 0.5)
            radius: 30
            offsetY: 16
        }
        CockpitShape {
            anchors.fill: parent
            chamfer: panel.chamfer
            fillColor: Appearance.kivo.backgroundDark
        }
        // The clip to the outline: the panel's rectangle, then a square turned by 45 degrees whose
        // four sides run along the four cuts (a turned item clips to its true outline on either
        // scene graph). The view inside is turned back, so it lies in the panel's own coordinates
        // and a press in a cut corner does not reach it.
        Item {
            anchors.fill: parent
            clip: true
            Item {
                id: cutClip
                readonly property real side: (panel.width + panel.height - 2 * panel.chamfer) / Math.SQRT2
                x: panel.width / 2
                y: panel.chamfer - panel.width / 2
                width: side
                height: side
                clip: true
                transform: Rotation { angle: 45 }
                Item {
                    width: panel.width
                    height: panel.height
                    transform: [Translate { x: -cutClip.x; y: -cutClip.y }, Rotation { angle: -45 }]
                    Loader {
                        id: view
                        anchors.fill: parent
                        sourceComponent: overlay.active ? OverlayRegistry.component(overlay.kind) : null
                        onLoaded: {
                            if ("overlay" in item)
                                item.overlay = overlay
                            if ("content" in item)
                                item.content = Qt.binding(function() { return overlay.content })
                        }
                    }
                }
            }
        }
        CockpitShape {
            anchors.fill: parent
            chamfer: panel.chamfer
            fillColor: "transparent"
            strokeColor: Appearance.kivo.borderSubtle
            strokeWidth: 1
            strokeInside: true
        }
    }
}
