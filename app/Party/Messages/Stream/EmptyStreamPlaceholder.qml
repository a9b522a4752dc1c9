import QtQuick
import Kivo

// What the stream shows while a conversation has no items: an invitation that depends on whether
// agents are seated and whether this is a private thread.
Item {
    id: placeholder

    property bool isPrivateThread: false
    property bool hasAgents: false

    readonly property var kivo: Appearance.kivo
    readonly property string symbol: hasAgents && isPrivateThread ? "person.2.fill" : "person.3.fill"
    readonly property real symbolOpacity: hasAgents ? 0.3 : 0.2
    readonly property string title: !hasAgents ? qsTr("The Party is empty")
        : isPrivateThread ? qsTr("Start a private conversation") : qsTr("The Party is assembled.")
    readonly property string subtitle: !hasAgents ? qsTr("Drag agents from your Roster to begin deliberating.")
        : isPrivateThread ? qsTr("Messages here are between you and this agent.") : qsTr("What would you like to discuss?")

    function secondary(opacity) {
        return Qt.rgba(kivo.textSecondary.r, kivo.textSecondary.g, kivo.textSecondary.b, opacity)
    }

    width: parent ? parent.width : implicitWidth
    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 120

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 12

        SymbolIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: placeholder.symbol
            size: 32
            color: placeholder.secondary(placeholder.symbolOpacity)
        }
        Text {
            objectName: "title"
            anchors.horizontalCenter: parent.horizontalCenter
            textFormat: Text.PlainText
            text: placeholder.title
            color: placeholder.secondary(0.6)
            font.pixelSize: 14
            font.weight: Font.Medium
        }
        Text {
            objectName: "subtitle"
            anchors.horizontalCenter: parent.horizontalCenter
            // Wrapped in a narrow window rather than drawn past its edges.
            width: Math.min(implicitWidth, Math.max(0, placeholder.width - 48))
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            text: placeholder.subtitle
            color: placeholder.secondary(0.4)
            font.pixelSize: 12
        }
    }
}
