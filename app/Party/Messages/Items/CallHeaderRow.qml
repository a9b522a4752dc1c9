import QtQuick
import Kivo

// The first row of a call: "<agent> used <Tool Title>" (the agent in its colour) and the time.
Item {
    id: header
    property string agentName
    property color accentColor
    property string toolName
    property string timestampString
    readonly property string title: PartyCallHelpers.displayTitle(toolName)
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitWidth: who.implicitWidth + time.implicitWidth + 40
    implicitHeight: Math.max(who.implicitHeight, time.implicitHeight) + 20

    Row {
        id: who
        objectName: "callHeader"
        readonly property string text: header.agentName + " used " + header.title
        x: 16
        y: 12
        width: Math.max(0, header.width - 40 - time.implicitWidth)
        clip: true
        Text {
            text: header.agentName
            color: header.accentColor
            font.pixelSize: 12
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }
        Text {
            text: qsTr(" used ")
            color: header.kivo.textSecondary
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
        Text {
            text: header.title
            color: header.kivo.textSecondary
            font.pixelSize: 12
            font.weight: Font.DemiBold
            textFormat: Text.PlainText
        }
    }
    Text {
        id: time
        textFormat: Text.PlainText
        x: header.width - 16 - implicitWidth
        anchors.verticalCenter: who.verticalCenter
        text: header.timestampString
        color: Qt.alpha(header.kivo.textSecondary, 0.55)
        font.family: "monospace"
        font.pixelSize: 10
    }
}
