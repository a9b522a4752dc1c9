import QtQuick
import Kivo

// The conversation under the toolbar: the stream, and under it the requests waiting for an answer,
// which take at most `requestsMaxHeight` (about a third of the window) and scroll inside it, so the
// feed keeps its room and nothing above it is covered. A seat's private thread shows the thread's
// own requests; a line under its feed says when the party's wait, with the way back to them and
// the party round's Stop.
Item {
    id: conversation

    property MessageStreamModel model
    property var conversationId: undefined
    property bool isPrivateThread: false
    property var cards: []
    property real requestsMaxHeight: height / 2
    // In a private thread: the requests waiting in the party, and whether its round runs.
    property int partyRequestsWaiting: 0
    property bool partyRoundRunning: false
    // False: the requests' clock stands still at `requestsNow` (a still picture).
    property bool clockRuns: true
    property alias requestsNow: requests.now

    signal deleteMessage(var message)
    signal toggleReaction(var message, string emoji)
    signal openPrivateReply(string participantId, string role)
    signal answer(string approvalId, string decision)
    signal returnToParty()
    signal stopPartyRound()

    readonly property alias stream: stream
    readonly property alias requests: requests

    MessageStream {
        id: stream
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: partyWaits.top
        model: conversation.model
        conversationId: conversation.conversationId
        isPrivateThread: conversation.isPrivateThread
        onDeleteMessage: function(message) { conversation.deleteMessage(message) }
        onToggleReaction: function(message, emoji) { conversation.toggleReaction(message, emoji) }
        onOpenPrivateReply: function(participantId, role) { conversation.openPrivateReply(participantId, role) }
    }
    Rectangle {
        id: partyWaits
        objectName: "partyWaits"
        readonly property bool shown: conversation.isPrivateThread && (conversation.partyRequestsWaiting > 0 || conversation.partyRoundRunning)
        visible: shown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: requests.top
        height: shown ? Math.max(32, waitsRow.implicitHeight + 12) : 0
        color: Qt.alpha(Appearance.kivo.accent, 0.12)
        Flow {
            id: waitsRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            spacing: 12
            Text {
                objectName: "partyWaitsText"
                text: conversation.partyRequestsWaiting === 0 ? qsTr("The party's round is still running")
                      : conversation.partyRequestsWaiting === 1 ? qsTr("1 request waits for you in the party")
                      : qsTr("%1 requests wait for you in the party").arg(conversation.partyRequestsWaiting)
                font.pixelSize: 12
                font.bold: conversation.partyRequestsWaiting > 0
                color: Appearance.kivo.textPrimary
            }
            Text {
                objectName: "partyWaitsShow"
                text: conversation.partyRequestsWaiting > 0 ? qsTr("Show them") : qsTr("Back to the party")
                font.pixelSize: 12
                font.underline: true
                color: Appearance.kivo.accent
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: conversation.returnToParty()
                }
            }
            Text {
                objectName: "partyWaitsStop"
                visible: conversation.partyRoundRunning
                text: qsTr("Stop the party's round")
                font.pixelSize: 12
                font.underline: true
                color: Appearance.kivo.error
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: conversation.stopPartyRound()
                }
            }
        }
    }
    ApprovalCards {
        id: requests
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        cards: conversation.cards
        maxHeight: Math.max(0, Math.min(conversation.requestsMaxHeight, conversation.height))
        clockRuns: conversation.clockRuns
        onAnswer: function(approvalId, decision) { conversation.answer(approvalId, decision) }
    }
}
