import QtQuick
import QtQuick.Controls.Basic
import Kivo

// The list a role's add tile opens: "ADD AGENT", then one row per offered agent (avatar on its
// tinted square, name), or "All agents are in the party" when none is offered. Choosing a row
// emits `selected`; the owner decides whether the popup closes.
Rectangle {
    id: picker

    property var agents: []
    signal selected(var agent)

    readonly property var kivo: Appearance.kivo
    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    width: 180
    implicitHeight: column.implicitHeight
    height: implicitHeight
    color: kivo.backgroundLight

    Column {
        id: column
        width: parent.width
        Text {
            leftPadding: 12; rightPadding: 12; topPadding: 12; bottomPadding: 8
            text: "ADD AGENT"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 10
            font.bold: true
            color: picker.kivo.textSecondary
        }
        Rectangle { width: parent.width; height: 1; color: picker.kivo.border }
        Text {
            objectName: "emptyText"
            visible: picker.agents.length === 0
            padding: 12
            text: "All agents are in the party"
            font.pixelSize: 11
            color: picker.faded(picker.kivo.textSecondary, 0.6)
        }
        Flickable {
            id: agentList
            objectName: "agentList"
            visible: picker.agents.length > 0
            width: parent.width
            height: Math.min(200, rows.implicitHeight + 12)
            contentHeight: rows.implicitHeight + 12
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Visible whenever the list is longer than the view, so that the rows below the fourth
            // are seen to be there before anyone scrolls.
            ScrollBar.vertical: ScrollBar {
                objectName: "agentListScrollBar"
                policy: agentList.contentHeight > agentList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            Column {
                id: rows
                x: 6; y: 6
                width: parent.width - 12
                spacing: 2
                Repeater {
                    model: picker.agents
                    delegate: Rectangle {
                        id: agentRow
                        required property var modelData
                        objectName: "agentRow_" + modelData.id
                        width: rows.width
                        height: 32 + 12
                        radius: 6
                        color: picker.faded(picker.kivo.surface, 0.01)
                        Row {
                            x: 10
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 10
                            Rectangle {
                                width: 32; height: 32; radius: 6
                                color: picker.faded(agentRow.modelData.accentColor, 0.15)
                                AgentAvatarImage {
                                    anchors.centerIn: parent
                                    width: 24; height: 24; size: 24
                                    avatarRef: agentRow.modelData.avatarRef
                                    accentColor: agentRow.modelData.accentColor
                                    tintable: agentRow.modelData.avatarTintable
                                }
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: agentRow.modelData.name
                                textFormat: Text.PlainText
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: picker.kivo.textPrimary
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: picker.selected(agentRow.modelData)
                        }
                    }
                }
            }
        }
    }
}
