import QtQuick

// Makes its parent card draggable by the agent's id: one plain-text item, the payload every slot
// and the bench accept. A press that does not move is left to the card (its click).
Item {
    id: handle

    property string agentId
    property Item card: parent
    readonly property bool dragging: drag.active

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
}
