import QtQuick
import Kivo

// The requests for permission of the coding-agent programs in the conversation shown, under the
// stream: who asks, the program's own words (the command, the file, the reason), the answers it
// offers, and the time left before the request is refused unanswered. A resolved card says what
// went back and who decided.
Column {
    id: cards
    property var cards: []
    signal answer(string approvalId, string decision)

    readonly property var kivo: Appearance.kivo
    property double now: Date.now()
    readonly property bool anyWaiting: {
        for (let i = 0; i < cards.cards.length; ++i)
            if (cards.cards[i].decision === "" && cards.cards[i].deadlineMs > 0) return true
        return false
    }
    spacing: 6
    topPadding: cards.cards.length > 0 ? 6 : 0
    bottomPadding: topPadding

    function choiceLabel(choice) {
        return choice === "allow_once" ? qsTr("Allow once") : choice === "allow_always" ? qsTr("Allow always") : qsTr("Deny")
    }
    function resolvedText(card) {
        const what = card.decision === "allow_once" ? qsTr("Allowed once") : card.decision === "allow_always" ? qsTr("Allowed always")
                                                                                                           : qsTr("Refused")
        if (card.decidedBy === "policy") return what + qsTr(" by the standing policy")
        if (card.decidedBy === "timeout") return what + qsTr(": nobody answered in time")
        return what
    }

    Timer {
        interval: 500
        repeat: true
        running: cards.anyWaiting
        triggeredOnStart: true
        onTriggered: cards.now = Date.now()
    }

    Repeater {
        model: cards.cards
        delegate: Rectangle {
            id: card
            required property var modelData
            required property int index
            objectName: "approvalCard" + index
            readonly property bool waiting: modelData.decision === "" && modelData.deadlineMs > 0
            readonly property int secondsLeft: Math.max(0, Math.ceil((modelData.deadlineMs - cards.now) / 1000))
            x: 12
            width: cards.width - 24
            height: body.implicitHeight + 16
            radius: 8
            color: Qt.alpha(cards.kivo.surface, 0.9)
            border.width: 1
            border.color: waiting ? cards.kivo.accent : cards.kivo.borderSubtle

            Column {
                id: body
                x: 12
                y: 8
                width: parent.width - 24
                spacing: 4
                Text {
                    width: parent.width
                    text: card.modelData.agentName + qsTr(" asks to use ") + card.modelData.toolName
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    font.bold: true
                    color: cards.kivo.textPrimary
                }
                Text {
                    width: parent.width
                    visible: text !== ""
                    text: card.modelData.description
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    color: cards.kivo.textPrimary
                }
                Text {
                    width: parent.width
                    visible: card.modelData.command !== ""
                    text: card.modelData.command
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 12
                    color: cards.kivo.textPrimary
                }
                Text {
                    width: parent.width
                    visible: card.modelData.path !== ""
                    text: qsTr("Path: ") + card.modelData.path
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 12
                    color: cards.kivo.textSecondary
                }
                Text {
                    width: parent.width
                    visible: card.modelData.reason !== "" && card.modelData.reason !== card.modelData.description
                    text: card.modelData.reason
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: cards.kivo.textSecondary
                }
                Row {
                    visible: card.waiting
                    spacing: 8
                    Repeater {
                        model: card.modelData.choices
                        delegate: Rectangle {
                            required property string modelData
                            objectName: "approvalChoice_" + modelData
                            width: label.implicitWidth + 20
                            height: 26
                            radius: 6
                            color: area.containsMouse ? Qt.alpha(cards.kivo.accent, 0.35) : Qt.alpha(cards.kivo.accent, 0.18)
                            border.width: 1
                            border.color: modelData === "deny" ? cards.kivo.error : cards.kivo.accent
                            Text {
                                id: label
                                anchors.centerIn: parent
                                text: cards.choiceLabel(parent.modelData)
                                font.pixelSize: 12
                                color: cards.kivo.textPrimary
                            }
                            MouseArea {
                                id: area
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: cards.answer(card.modelData.approvalId, parent.modelData)
                            }
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("Refused in %1 s unless answered").arg(card.secondsLeft)
                        font.pixelSize: 12
                        color: cards.kivo.textSecondary
                    }
                }
                Text {
                    width: parent.width
                    visible: !card.waiting && card.modelData.decision !== ""
                    text: cards.resolvedText(card.modelData)
                    font.pixelSize: 12
                    color: card.modelData.decision === "deny" ? cards.kivo.error : cards.kivo.textSecondary
                }
                Text {
                    width: parent.width
                    visible: card.modelData.failure !== ""
                    text: card.modelData.failure
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: cards.kivo.error
                }
            }
        }
    }
}
