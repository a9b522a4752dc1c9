import QtQuick
import Kivo

// The Actions widget in the centre: the list, kept clear of the widest corner widget, its detail
// sheet below the Settings tab (36 points, and a gap of 8) that stays over the top edge.
Item {
    id: full

    property var store: ActionStore
    property alias restoredSnapshot: list.restoredSnapshot
    property alias saveSnapshot: list.saveSnapshot
    readonly property alias list: list

    ActionsListView {
        id: list
        anchors.fill: parent
        store: full.store
        horizontalInset: ActionsViews.horizontalInset(HUDState.safeInsets)
        topInset: 44
    }
}
