import QtQuick
import Kivo

// The party window's title bar: "Party" and its subtitle, or in a private thread the agent's dot,
// name and "Private"; the close button at the trailing edge (its whole 24-point square clicks).
Item {
    id: header

    property bool isPrivate: false
    // The private thread's agent (an agentConfig), when it could be found.
    property var privateAgent
    signal dismiss()

    readonly property var kivo: Appearance.kivo
    readonly property bool showsAgent: isPrivate && privateAgent !== undefined && privateAgent !== null
    readonly property color agentColor: showsAgent ? privateAgent.accentColor : "transparent"

    implicitHeight: 24 + 28

    Row {
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 16

        Row {
            objectName: "agentRow"
            visible: header.showsAgent
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 8; height: 8; radius: 4
                color: header.agentColor
            }
            Text {
                objectName: "agentName"
                anchors.verticalCenter: parent.verticalCenter
                visible: text.length > 0
                text: header.showsAgent ? header.privateAgent.name : ""
                textFormat: Text.PlainText
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 13
                font.bold: true
                font.letterSpacing: 2
                color: header.agentColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Private"
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 10
                font.weight: Font.Medium
                color: header.kivo.textSecondary
                opacity: 0.6
            }
        }
        Text {
            objectName: "partyTitle"
            visible: !header.showsAgent
            anchors.verticalCenter: parent.verticalCenter
            text: "Party"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 13
            font.bold: true
            font.letterSpacing: 2
            color: header.kivo.accent
        }
        Text {
            visible: !header.showsAgent
            anchors.verticalCenter: parent.verticalCenter
            text: "The multi-agent interface"
            font.family: "DejaVu Sans Mono"
            font.pixelSize: 12
            color: header.kivo.textSecondary
        }
    }

    Item {
        objectName: "dismissButton"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        width: 24
        height: 24
        SymbolIcon {
            anchors.centerIn: parent
            name: "xmark"
            size: 12
            color: header.kivo.textSecondary
        }
        MouseArea {
            anchors.fill: parent
            onClicked: header.dismiss()
        }
    }
}
