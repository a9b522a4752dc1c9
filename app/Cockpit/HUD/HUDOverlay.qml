import QtQuick
import Kivo

// The transparent top layer of the widget area: the four corner widgets, as the shared HUD state
// assigns them. Clicks outside the cards reach the views beneath; a click on a card reports its
// widget id. `safeInsets` is the room the visible cards take, for the centre widget and drawers.
Item {
    id: overlay

    signal widgetTapped(string widgetId)
    readonly property var slots: ["topLeft", "topRight", "bottomLeft", "bottomRight"]
    readonly property hudSafeInsets safeInsets: HUDOverlayLayout.safeInsets(
        [corners.itemAt(0) ? corners.itemAt(0).shownFrame : null,
         corners.itemAt(1) ? corners.itemAt(1).shownFrame : null,
         corners.itemAt(2) ? corners.itemAt(2).shownFrame : null,
         corners.itemAt(3) ? corners.itemAt(3).shownFrame : null], width, height)

    Repeater {
        id: corners
        model: overlay.slots

        CornerWidgetView {
            required property string modelData
            readonly property string assigned: HUDState.cornerAssignments[modelData] || ""
            readonly property rect frame: HUDOverlayLayout.cornerFrame(modelData, implicitWidth, implicitHeight,
                                                                       overlay.width, overlay.height)
            // Null while hidden: a hidden corner takes no room.
            readonly property var shownFrame: visible ? frame : null

            objectName: "corner_" + modelData
            widgetId: assigned
            visible: WidgetCatalogue.isBuiltIn(assigned)
            x: frame.x
            y: frame.y
            width: frame.width
            height: frame.height
            onTapped: overlay.widgetTapped(assigned)
        }
    }
}
