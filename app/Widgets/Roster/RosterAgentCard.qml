import QtQuick
import Kivo

// One agent of the roster grid or bench: avatar, name, level and experience bar, and a dot and an
// "UPDATE" badge while the registry offers the agent a change. A click opens the agent's detail
// (openAgentDetail with the record); the grid makes the card draggable, the card knows nothing of it.
Item {
    id: card

    property var agent
    property bool hasPendingUpdate: false
    readonly property bool isHovered: hover.hovered
    readonly property var kivo: Appearance.kivo
    readonly property color accentColor: agent ? agent.accentColor : "gray"
    readonly property var panel: RosterLook.cardPanel(isHovered, hasPendingUpdate)
    readonly property alias experienceFill: fill

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }

    implicitWidth: row.implicitWidth + 24
    implicitHeight: 64 + 24

    CockpitShape {
        objectName: "panel"
        anchors.fill: parent
        chamfer: 12
        fillColor: card.panel.fillAccent ? card.faded(card.kivo.accent, 0.05) : card.faded(card.kivo.surface, 0.4)
        strokeColor: card.panel.strokeOpacity > 0 ? card.faded(card.accentColor, card.panel.strokeOpacity)
                                                  : card.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }

    Row {
        id: row
        x: 12
        y: 12
        width: parent.width - 24
        spacing: 14

        AgentBadge {
            agent: card.agent
            size: 64
        }

        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: row.width - 64 - 14
            spacing: 6

            Row {
                spacing: 6
                width: parent.width
                Text {
                    objectName: "name"
                    textFormat: Text.PlainText
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - (dot.visible ? 13 : 0) - (badge.visible ? badge.width + 8 : 0))
                    text: card.agent ? card.agent.name : ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font { family: "DejaVu Sans Mono"; pixelSize: 14; bold: true }
                    color: card.kivo.textPrimary
                }
                // The dot and the badge exist only while an update is offered: a bench of hundreds
                // of cards makes a card each time it scrolls one into view.
                Loader {
                    id: dot
                    anchors.verticalCenter: parent.verticalCenter
                    active: card.hasPendingUpdate
                    visible: active
                    sourceComponent: Item {
                        objectName: "pendingDot"
                        width: 7
                        height: 7
                        Accessible.name: "Pending update available"
                        Glow {
                            anchors.fill: parent
                            anchors.margins: -extent
                            shape: Glow.Ellipse
                            color: card.faded(card.accentColor, 0.6)
                            radius: 3
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 3.5
                            color: card.accentColor
                        }
                    }
                }
            }
            Column {
                spacing: 4
                Text {
                    objectName: "level"
                    textFormat: Text.PlainText
                    text: "LVL " + (card.agent ? card.agent.level : 0)
                    font { family: "DejaVu Sans Mono"; pixelSize: 10; bold: true }
                    color: card.accentColor
                }
                Item {
                    objectName: "experienceBar"
                    width: 80
                    height: 4
                    RosterExperienceBar {
                        id: fill
                        objectName: "experienceFill"
                        x: -margin
                        y: -margin
                        width: parent.width + 2 * margin
                        height: parent.height + 2 * margin
                        barWidth: parent.width
                        barHeight: parent.height
                        fillWidth: RosterLook.experienceFillWidth(card.agent ? card.agent.xp : 0)
                        trackColor: card.kivo.surface
                        fillColor: card.accentColor
                        glowColor: card.faded(card.accentColor, 0.5)
                    }
                }
            }
        }
    }

    Loader {
        id: badge
        anchors { top: parent.top; right: parent.right; topMargin: 8; rightMargin: 8 }
        active: card.hasPendingUpdate
        visible: active
        sourceComponent: Rectangle {
            objectName: "updateBadge"
            width: badgeText.implicitWidth + 12
            height: badgeText.implicitHeight + 6
            radius: height / 2
            color: card.faded(card.kivo.surface, 0.9)
            border.width: 1
            border.color: card.faded(card.accentColor, 0.45)
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: "UPDATE"
                font { family: "DejaVu Sans Mono"; pixelSize: 7; bold: true }
                color: card.accentColor
            }
        }
    }

    HoverHandler { id: hover }
    TapHandler {
        onTapped: if (card.agent) NotificationCenter.post("openAgentDetail", undefined, { agent: card.agent.toVariantMap() })
    }
}
