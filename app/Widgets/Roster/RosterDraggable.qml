import QtQuick
import Kivo

// Makes its parent card draggable by the agent's id: one plain-text item, the payload every slot
// and the bench accept. A press that does not move is left to the card (its click). While it drags,
// the agent's capsule follows the pointer over the whole window.
Item {
    id: handle

    property string agentId
    property string agentName
    property color accentColor
    property Item card: parent
    readonly property bool dragging: drag.active
    readonly property alias preview: preview

    anchors.fill: parent

    DragHandler {
        id: drag
        target: null
        onActiveChanged: {
            if (active) {
                ghost.Drag.active = true
            } else {
                ghost.Drag.drop()
                ghost.Drag.active = false
            }
        }
    }
    // What travels: an invisible point at the pointer carrying the id (as its plain-text item, and
    // as `agentId` for drops inside the window, which carry the source item rather than its data).
    Item {
        id: ghost
        readonly property string agentId: handle.agentId
        x: drag.centroid.position.x
        y: drag.centroid.position.y
        Drag.dragType: Drag.Internal
        Drag.keys: ["text/plain"]
        Drag.mimeData: { "text/plain": handle.agentId }
    }
    // Drawn on the window's content item, above every view and outside any clipping list, with
    // the pointer at its centre; it takes no pointer events, so drops land where the pointer is.
    // Away from the card's subtree it keeps the card's appearance.
    RosterDragPreview {
        id: preview
        objectName: "dragPreview"
        parent: handle.Window.window ? handle.Window.window.contentItem : handle
        visible: drag.active
        z: 1000
        Appearance.forced: handle.Appearance.isDark ? Appearance.Dark : Appearance.Light
        x: drag.centroid.scenePosition.x - width / 2
        y: drag.centroid.scenePosition.y - height / 2
        name: handle.agentName
        accentColor: handle.accentColor
    }
}
