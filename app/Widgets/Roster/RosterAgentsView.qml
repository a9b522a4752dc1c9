import QtQuick
import Kivo

// The agents page of the full Roster widget: the party as six numbered slots over the bench of every
// agent without a slot. Dragging a card onto a slot seats, moves or swaps it; onto the bench unseats
// it. The page keeps no roster of its own: it shows the store's on every publish.
Item {
    id: page

    property var store: AgentStore
    readonly property alias model: rosterModel
    readonly property var kivo: Appearance.kivo
    readonly property int columns: Math.max(1, Math.min(3, Math.floor((width + 16) / (180 + 16))))
    readonly property real columnWidth: Math.min(240, (width - 16 * (columns - 1)) / columns)
    readonly property alias benchGrid: benchGrid

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    // The dropped plain-text items: the platform's text, or the id an in-window drag's source carries.
    function droppedItems(drop) {
        const id = RosterLook.droppedAgentId(drop)
        return id === "" ? [] : [id]
    }

    implicitHeight: column.implicitHeight

    RosterAgentsModel {
        id: rosterModel
        store: page.store
    }
    Component.onCompleted: rosterModel.loadIfNeeded()

    component Header: Row {
        property string title
        property string count
        spacing: 12
        Text {
            id: titleText
            textFormat: Text.PlainText
            text: parent.title
            font { family: "DejaVu Sans Mono"; pixelSize: 24; bold: true }
            color: page.kivo.textPrimary
        }
        Text {
            anchors.baseline: titleText.baseline
            text: "\u00b7"
            font { pixelSize: 20; bold: true }
            color: page.faded(page.kivo.textSecondary, 0.4)
        }
        Text {
            objectName: "count"
            textFormat: Text.PlainText
            anchors.baseline: titleText.baseline
            text: parent.count
            font { family: "DejaVu Sans Mono"; pixelSize: 12; bold: true }
            color: page.kivo.textSecondary
        }
    }
    component Divider: Rectangle {
        x: -16
        width: page.width + 32
        height: 1
        color: page.faded(page.kivo.borderSubtle, 0.7)
    }

    Column {
        id: column
        width: parent.width
        spacing: 32

        Column {
            width: parent.width
            spacing: 20
            Header {
                objectName: "partyHeader"
                title: "Roster"
                count: rosterModel.partyCountText
            }
            Grid {
                objectName: "slotGrid"
                anchors.horizontalCenter: parent.horizontalCenter
                columns: page.columns
                columnSpacing: 16
                rowSpacing: 16
                Repeater {
                    model: 6
                    Item {
                        id: cell
                        required property int index
                        readonly property int slot: index + 1
                        readonly property var occupant: rosterModel.slotAgents[index]
                        objectName: "slot" + slot
                        width: page.columnWidth
                        height: 64 + 24
                        RosterAgentCard {
                            anchors.fill: parent
                            visible: cell.occupant !== undefined
                            agent: cell.occupant
                            hasPendingUpdate: cell.occupant !== undefined && cell.occupant.hasPendingUpdate
                            RosterDraggable {
                                agentId: cell.occupant !== undefined ? cell.occupant.id : ""
                                agentName: cell.occupant !== undefined ? cell.occupant.name : ""
                                accentColor: cell.occupant !== undefined ? cell.occupant.accentColor : "transparent"
                            }
                        }
                        RosterEmptySlotWell {
                            anchors.fill: parent
                            visible: cell.occupant === undefined
                            slot: cell.slot
                        }
                        DropArea {
                            anchors.fill: parent
                            keys: ["text/plain"]
                            onDropped: function(drop) {
                                if (rosterModel.dropOnSlot(page.droppedItems(drop), cell.slot))
                                    drop.accept()
                            }
                        }
                    }
                }
            }
        }

        Column {
            width: parent.width
            spacing: 20
            Header {
                objectName: "benchHeader"
                title: "Agents"
                count: rosterModel.benchCountText
            }
            Column {
                width: parent.width
                Divider {}
                Item {
                    width: parent.width
                    height: benchGrid.height
                    GridView {
                        id: benchGrid
                        objectName: "bench"
                        width: page.columns * (page.columnWidth + 16)
                        anchors.horizontalCenter: parent.horizontalCenter
                        height: Math.min(380, contentHeight + topMargin + bottomMargin)
                        topMargin: 12
                        bottomMargin: 12
                        clip: true
                        cellWidth: page.columnWidth + 16
                        cellHeight: 64 + 24 + 16
                        boundsBehavior: Flickable.StopAtBounds
                        model: rosterModel.bench
                        delegate: Item {
                            id: benchCell
                            required property var agent
                            width: benchGrid.cellWidth
                            height: benchGrid.cellHeight
                            RosterAgentCard {
                                x: 8
                                width: page.columnWidth
                                height: 64 + 24
                                agent: benchCell.agent
                                hasPendingUpdate: benchCell.agent.hasPendingUpdate
                                RosterDraggable {
                                    objectName: "cardDraggable"
                                    agentId: benchCell.agent.id
                                    agentName: benchCell.agent.name
                                    accentColor: benchCell.agent.accentColor
                                }
                            }
                        }
                    }
                    DropArea {
                        objectName: "benchDrop"
                        anchors.fill: parent
                        keys: ["text/plain"]
                        onDropped: function(drop) {
                            if (rosterModel.dropOnBench(page.droppedItems(drop)))
                                drop.accept()
                        }
                    }
                }
                Divider {}
            }
        }
    }
}
