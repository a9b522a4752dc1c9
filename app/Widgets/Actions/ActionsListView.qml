import QtQuick
import Kivo

// The content of the centre Actions widget: the action clusters as cards in a horizontally
// scrolling grid two cards high, and the detail of the picked action over a scrim. The picked
// action is the widget's saved state, so the cockpit can rebuild the widget with it open.
Item {
    id: list

    property var store: ActionStore
    property real horizontalInset: 24
    // Room along the top edge that something of the cockpit keeps covered: the detail sheet stays
    // below it, shrinking when the rest is less than its full height.
    property real topInset: 0
    // Given by the cockpit: the saved state to rebuild with, and where to save it.
    property var restoredSnapshot
    property var saveSnapshot

    readonly property alias selection: selection
    readonly property alias grid: grid
    readonly property bool showsEmptyState: !!store && store.hasLoaded && store.actionClusters.length === 0

    // The node in the sheet: the selected one, kept while the sheet fades out.
    property var shownNode: ({})

    ActionsListSelection {
        id: selection
        store: list.store
        onSelectedNodeChanged: if (hasSelection) list.shownNode = selectedNode
        onSaveRequested: snapshot => {
            if (typeof list.saveSnapshot === "function")
                list.saveSnapshot(snapshot)
        }
    }

    onRestoredSnapshotChanged: selection.restore(restoredSnapshot)
    // The cockpit hands the saved state over right after creation; appear once it has.
    Component.onCompleted: Qt.callLater(() => { if (list.visible) selection.appear() })
    onVisibleChanged: visible ? selection.appear() : selection.disappear()

    EmptyActionsState {
        anchors.fill: parent
        visible: list.showsEmptyState
    }

    GridView {
        id: grid
        objectName: "clusterGrid"
        visible: !list.showsEmptyState
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 2 * cellHeight
        leftMargin: list.horizontalInset
        rightMargin: list.horizontalInset - 16
        flow: GridView.FlowTopToBottom
        cellWidth: 316
        cellHeight: 316
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: list.store ? list.store.actionClusters : []
        delegate: ActionClusterCard {
            required property var modelData
            cluster: modelData
            onSelectAction: node => selection.select(node)
        }
    }

    Rectangle {
        id: scrim
        objectName: "scrim"
        anchors.fill: parent
        color: "black"
        opacity: selection.hasSelection ? 0.5 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        MouseArea {
            anchors.fill: parent
            enabled: selection.hasSelection
            onClicked: selection.clearSelection()
        }
    }

    Item {
        id: detailFrame
        objectName: "detailFrame"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(list.topInset, (list.height - height) / 2)
        width: Math.min(700, list.width)
        height: Math.max(0, Math.min(700, list.height - list.topInset))
        opacity: selection.hasSelection ? 1 : 0
        scale: selection.hasSelection ? 1 : 0.95
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        Behavior on scale { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }

        Glow {
            anchors.fill: parent
            anchors.margins: -extent
            color: Qt.rgba(0, 0, 0, 0.3)
            radius: 30
            offsetY: 10
            cornerRadius: 20
        }
        ActionDetailView {
            id: detail
            objectName: "listDetail"
            anchors.fill: parent
            cornerRadius: 20
            // Keeps the last node while the sheet fades out.
            node: list.shownNode
            onDismissRequested: selection.dismissDetail()
        }
    }
}
