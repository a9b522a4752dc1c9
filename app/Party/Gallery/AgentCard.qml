import QtQuick
import QtQuick.Controls.Basic
import Kivo

// One seated agent in the party's role gallery: its avatar on a tinted tile, the name the party
// knows it by, and a short accent bar; brighter while selected. A tap emits `tap`; the context menu
// opens the agent's configuration (openAgentDetail) or emits `remove`. The gallery decides what
// selection, a tap and a removal mean. A coding-agent program's seat also shows the session's
// working folder, where its program works; a click on it chooses another for the session.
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
    readonly property bool isHarnessSeat: hasParticipant && !!agent && agent.harnessId !== undefined && agent.harnessId !== null
                                          && agent.harnessId !== ""

    SessionWorkingFolder {
        id: workingFolder
        sessionId: card.isHarnessSeat && card.participant.conversation_id ? card.participant.conversation_id : ""
    }

    function faded(c, opacity) { return Qt.rgba(c.r, c.g, c.b, opacity) }
    function openConfiguration() {
        const record = card.agent.toVariantMap()
        NotificationCenter.post("openAgentDetail", undefined,
                                card.hasParticipant ? { agent: record, participant: card.participant } : { agent: record })
    }

    width: 80
    height: isHarnessSeat ? 116 : 100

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
        Text {
            id: folderLabel
            objectName: "workingFolder"
            visible: card.isHarnessSeat
            width: parent.width - 4
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            textFormat: Text.PlainText
            text: qsTr("in %1").arg(workingFolder.shortName)
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 9
            font.underline: folderHover.hovered
            color: workingFolder.chosen ? card.kivo.accent : card.faded(card.kivo.textSecondary, 0.8)
            ToolTip.visible: folderHover.hovered
            ToolTip.text: qsTr("Works in %1").arg(workingFolder.folder)
            HoverHandler {
                id: folderHover
                cursorShape: Qt.PointingHandCursor
            }
            TapHandler {
                onTapped: {
                    folderField.text = workingFolder.folder
                    folderPopup.open()
                }
            }
        }
    }

    TapHandler {
        acceptedButtons: Qt.LeftButton
        // A click on the working folder is the folder's, not the seat's.
        onTapped: function(point) {
            const p = folderLabel.mapFromItem(card, point.position.x, point.position.y)
            if (folderLabel.visible && folderLabel.contains(p)) return
            card.tap()
        }
    }
    Popup {
        id: folderPopup
        objectName: "workingFolderPopup"
        y: card.height
        x: (card.width - width) / 2
        width: 300
        padding: 12
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle {
            radius: 10
            color: card.kivo.surface
            border.width: 1
            border.color: card.faded(card.kivo.textSecondary, 0.3)
        }
        contentItem: Column {
            spacing: 8
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: qsTr("The session's working folder: its coding-agent programs work there.")
                font.pixelSize: 11
                color: card.kivo.textSecondary
            }
            TextField {
                id: folderField
                objectName: "workingFolderField"
                width: parent.width
                font.pixelSize: 11
                selectByMouse: true
                onAccepted: if (workingFolder.choose(text)) folderPopup.close()
            }
            Text {
                objectName: "workingFolderError"
                visible: workingFolder.error !== ""
                width: parent.width
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: workingFolder.error
                font.pixelSize: 10
                color: card.kivo.error
            }
            Row {
                spacing: 8
                Button {
                    objectName: "workingFolderUse"
                    text: qsTr("Use this folder")
                    onClicked: if (workingFolder.choose(folderField.text)) folderPopup.close()
                }
                Button {
                    objectName: "workingFolderDefault"
                    text: qsTr("The app's folder")
                    enabled: workingFolder.chosen
                    onClicked: if (workingFolder.choose("")) folderPopup.close()
                }
            }
        }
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
