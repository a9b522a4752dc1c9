import QtQuick
import Kivo

// The requests for permission of the coding-agent programs in the conversation shown, under the
// stream: who asks, the program's own words (the command, the files, the host, the reason), the
// change it wants to make (its first lines, the whole of it a click away), the answers it offers in
// its own terms (with the rule one of them adds, and the ones that cannot be given here named), and
// the time left before the request is refused unanswered. A resolved card says what went back and
// who decided.
Column {
    id: cards
    property var cards: []
    signal answer(string approvalId, string decision)

    readonly property var kivo: Appearance.kivo
    property double now: Date.now()
    // False: the clock stands at `now` (a still picture of the cards).
    property bool clockRuns: true
    readonly property bool anyWaiting: {
        for (let i = 0; i < cards.cards.length; ++i)
            if (cards.cards[i].decision === "" && cards.cards[i].deadlineMs > 0) return true
        return false
    }
    spacing: 6
    topPadding: cards.cards.length > 0 ? 6 : 0
    bottomPadding: topPadding

    // The diff lines a card shows before "Show all".
    readonly property int diffLinesShown: 12

    function choiceLabel(card, index) {
        const labels = card.choiceLabels || []
        if (index < labels.length && labels[index] !== "") return labels[index]
        const choice = card.choices[index]
        return choice === "allow_once" ? qsTr("Allow once") : choice === "allow_always" ? qsTr("Allow always")
             : choice === "deny_and_stop" ? qsTr("Refuse and stop") : choice === "allow_rule" ? qsTr("Allow commands like this from now on")
             : qsTr("Deny")
    }
    function diffLines(card, all) {
        if (!card.diff) return []
        const lines = card.diff.replace(/\n$/, "").split("\n")
        return all ? lines : lines.slice(0, cards.diffLinesShown)
    }
    function lineColor(line) {
        if (line.startsWith("+++") || line.startsWith("---")) return cards.kivo.textSecondary
        if (line.startsWith("+")) return cards.kivo.success
        if (line.startsWith("-")) return cards.kivo.error
        return cards.kivo.textPrimary
    }
    function resolvedText(card) {
        const what = card.decision === "allow_once" ? qsTr("Allowed once") : card.decision === "allow_always" ? qsTr("Allowed always")
                   : card.decision === "allow_rule" ? qsTr("Allowed, with the rule: %1").arg(card.rule)
                   : card.decision === "deny_and_stop" ? qsTr("Refused, and the turn stopped") : qsTr("Refused")
        if (card.decidedBy === "policy") return what + qsTr(" by the standing policy")
        if (card.decidedBy === "timeout") return what + qsTr(": nobody answered in time")
        return what
    }

    Timer {
        interval: 500
        repeat: true
        running: cards.clockRuns && cards.anyWaiting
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
                    readonly property var others: card.modelData.otherPaths || []
                    text: (others.length > 0 ? qsTr("Paths: ") : qsTr("Path: ")) + [card.modelData.path].concat(others).join("\n")
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 12
                    color: cards.kivo.textSecondary
                }
                Text {
                    width: parent.width
                    visible: (card.modelData.host || "") !== ""
                    text: qsTr("Host: ") + (card.modelData.host || "")
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 12
                    color: cards.kivo.textSecondary
                }
                // The change, before the choices: its first lines, all of them a click away.
                Rectangle {
                    id: diffBox
                    objectName: "approvalDiff" + card.index
                    property bool expanded: false
                    readonly property int lineCount: cards.diffLines(card.modelData, true).length
                    visible: (card.modelData.diff || "") !== ""
                    width: parent.width
                    height: diffColumn.implicitHeight + 8
                    radius: 4
                    color: Qt.alpha(cards.kivo.backgroundDark, 0.6)
                    border.width: 1
                    border.color: cards.kivo.borderSubtle
                    Column {
                        id: diffColumn
                        x: 6
                        y: 4
                        width: parent.width - 12
                        Repeater {
                            model: cards.diffLines(card.modelData, diffBox.expanded)
                            delegate: Text {
                                required property string modelData
                                width: diffColumn.width
                                text: modelData === "" ? " " : modelData
                                textFormat: Text.PlainText
                                wrapMode: Text.WrapAnywhere
                                font.family: "DejaVu Sans Mono"
                                font.pixelSize: 11
                                color: cards.lineColor(modelData)
                            }
                        }
                    }
                }
                Text {
                    objectName: "approvalDiffToggle" + card.index
                    visible: diffBox.visible && diffBox.lineCount > cards.diffLinesShown
                    text: diffBox.expanded ? qsTr("Show less") : qsTr("Show all %1 lines").arg(diffBox.lineCount)
                    font.pixelSize: 12
                    font.underline: true
                    color: cards.kivo.accent
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: diffBox.expanded = !diffBox.expanded
                    }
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
                Flow {
                    width: parent.width
                    visible: card.waiting
                    spacing: 8
                    Repeater {
                        model: card.modelData.choices
                        delegate: Rectangle {
                            required property string modelData
                            required property int index
                            objectName: "approvalChoice_" + modelData
                            width: label.implicitWidth + 20
                            height: 26
                            radius: 6
                            color: area.containsMouse ? Qt.alpha(cards.kivo.accent, 0.35) : Qt.alpha(cards.kivo.accent, 0.18)
                            border.width: 1
                            border.color: modelData === "deny" || modelData === "deny_and_stop" ? cards.kivo.error : cards.kivo.accent
                            Text {
                                id: label
                                anchors.centerIn: parent
                                text: cards.choiceLabel(card.modelData, parent.index)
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
                        height: 26
                        verticalAlignment: Text.AlignVCenter
                        text: qsTr("Refused in %1 s unless answered").arg(card.secondsLeft)
                        font.pixelSize: 12
                        color: cards.kivo.textSecondary
                    }
                }
                Text {
                    width: parent.width
                    visible: card.waiting && (card.modelData.rule || "") !== "" && card.modelData.choices.indexOf("allow_rule") >= 0
                    text: qsTr("The rule it adds: commands starting with %1").arg(card.modelData.rule || "")
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: 12
                    color: cards.kivo.textSecondary
                }
                Text {
                    width: parent.width
                    visible: card.waiting && (card.modelData.unexpressed || []).length > 0
                    text: qsTr("Also offered, not available here: %1").arg((card.modelData.unexpressed || []).join("; "))
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: cards.kivo.textSecondary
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
