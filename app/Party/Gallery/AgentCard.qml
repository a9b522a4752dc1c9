import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One seated agent in the party's role gallery: its avatar on a tinted tile, the name the party
// knows it by, and a short accent bar; brighter while selected. A tap emits `tap`; the context menu
// opens the agent's configuration (openAgentDetail) or emits `remove`. The gallery decides what
// selection, a tap and a removal mean.
Item {
    id: card

    property var agent
    property string displayName
    // The agent's participant record in the current conversation; undefined or null when none.
    property var participant
    property bool isSelected: false
    signal tap()
    signal remove()
    readonly property alias menu: menu
    readonly property alias avatar: avatar
    readonly property var kivo: Appearance.kivo
    readonly property color accentColor: agent ? agent.accentColor : "gray"
    readonly property bool hasParticipant: participant !== undefined && participant !== null

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    function openConfiguration() {
        const record = card.agent.toVariantMap()
        NotificationCenter.post("openAgentDetail", undefined,
                                card.hasParticipant ? { agent: record, participant: card.participant } : { agent: record })
    }

    width: 80
    height: 100

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: card.isSelected ? card.faded(card.kivo.surface, 0.6) : "transparent"
        border.width: card.isSelected ? 1 : 0
        border.color: card.faded(card.accentColor, 0.4)
    }

    Column {
        anchors.centerIn: parent
        width: parent.width
        spacing: 8

        Rectangle {
            objectName: "tile"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 52
            height: 52
            radius: 12
            color: card.faded(card.accentColor, card.isSelected ? 0.2 : 0.1)
            border.width: card.isSelected ? 2 : 1
            border.color: card.faded(card.accentColor, card.isSelected ? 0.8 : 0.4)
            AgentAvatarImage {
                id: avatar
                anchors.centerIn: parent
                width: 36
                height: 36
                size: 36
                avatarRef: card.agent ? card.agent.avatarRef : ""
                accentColor: card.accentColor
                tintable: card.agent ? card.agent.avatarTintable : false
            }
        }
        Text {
            objectName: "name"
            textFormat: Text.PlainText
            width: parent.width - 8
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            text: card.displayName
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 11
            font.weight: Font.Medium
            color: card.isSelected ? card.kivo.textPrimary : card.kivo.textSecondary
        }
        Rectangle {
            objectName: "capsule"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 24
            height: 3
            radius: 1.5
            color: card.isSelected ? card.accentColor : card.faded(card.kivo.textSecondary, 0.3)
        }
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        onTapped: card.tap()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: function(point) { menu.popup(point.position.x, point.position.y) }
    }
    Menu {
        id: menu
        MenuItem {
            objectName: "openConfiguration"
            text: "Open Configuration"
            onTriggered: card.openConfiguration()
        }
        MenuSeparator {}
        MenuItem {
            id: removeItem
            objectName: "removeFromParty"
            text: "Remove from Party"
            onTriggered: card.remove()
            contentItem: Text {
                textFormat: Text.PlainText
                text: removeItem.text
                font: removeItem.font
                color: card.kivo.error
                verticalAlignment: Text.AlignVCenter
                leftPadding: removeItem.indicator ? removeItem.indicator.width : 0
            }
        }
    }
}
