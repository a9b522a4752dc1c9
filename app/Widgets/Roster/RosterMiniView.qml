import QtQuick
import Kivo

// The Roster widget in a HUD corner: one small row per seated agent, in slot order. A click opens
// the agent's detail; a row drags by the agent's id onto a party slot. Nothing shows without seats.
Item {
    id: mini

    property var store: AgentStore
    readonly property var kivo: Appearance.kivo
    readonly property alias rows: rows

    implicitWidth: 200
    implicitHeight: column.implicitHeight

    Component.onCompleted: if (mini.store && !mini.store.hasLoaded) mini.store.requestLoad()

    Column {
        id: column
        width: parent.width
        spacing: 4

        Repeater {
            id: rows
            model: mini.store ? mini.store.partyAgents : null
            Item {
                id: row
                required property var agent
                readonly property bool isHovered: hover.hovered
                objectName: "row_" + agent.id
                width: column.width
                height: 24 + 8

                CockpitShape {
                    anchors.fill: parent
                    chamfer: 6
                    fillColor: row.isHovered ? Qt.rgba(mini.kivo.accent.r, mini.kivo.accent.g, mini.kivo.accent.b, 0.05)
                                             : "transparent"
                }
                Row {
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    AgentAvatarImage {
                        width: 24
                        height: 24
                        size: 24
                        avatarRef: row.agent.avatarRef
                        accentColor: row.agent.accentColor
                        tintable: row.agent.avatarTintable
                        clipChamfer: 5
                    }
                    Text {
                        objectName: "name"
                        textFormat: Text.PlainText
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, row.width - 12 - 24 - 8 - 8 - 6)
                        text: row.agent.name
                        elide: Text.ElideRight
                        font { family: "DejaVu Sans Mono"; pixelSize: 10; bold: true }
                        color: mini.kivo.textSecondary
                    }
                }
                Rectangle {
                    anchors.right: parent.right
                    anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 6
                    height: 6
                    radius: 3
                    color: row.agent.accentColor
                }
                HoverHandler { id: hover }
                TapHandler {
                    onTapped: NotificationCenter.post("openAgentDetail", undefined, { agent: row.agent.toVariantMap() })
                }
                RosterDraggable {
                    objectName: "draggable"
                    agentId: row.agent.id
                    agentName: row.agent.name
                    accentColor: row.agent.accentColor
                }
            }
        }
    }
}
