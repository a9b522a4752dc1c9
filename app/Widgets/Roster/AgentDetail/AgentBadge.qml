import QtQuick
import Kivo

// An agent's avatar as a square chamfered badge: the avatar clipped to the panel shape, an outline
// in the agent's colour, and a corner bracket at the top left.
Item {
    id: badge

    property var agent
    property real size: 80
    readonly property real chamfer: 0.15 * size
    readonly property real armLength: 0.2 * size
    readonly property alias avatar: avatar
    readonly property color accentColor: agent ? agent.accentColor : "gray"

    implicitWidth: size
    implicitHeight: size

    AgentAvatarImage {
        id: avatar
        anchors.fill: parent
        avatarRef: badge.agent ? badge.agent.avatarRef : ""
        accentColor: badge.accentColor
        tintable: badge.agent ? badge.agent.avatarTintable : false
        size: badge.size
        clipChamfer: badge.chamfer
    }
    AgentBadgeFrame {
        objectName: "frame"
        anchors.fill: parent
        chamfer: badge.chamfer
        outlineColor: Qt.rgba(badge.accentColor.r, badge.accentColor.g, badge.accentColor.b, 0.4)
        cornerSize: badge.armLength
        cornerColor: badge.accentColor
    }
}
