import QtQuick
import Kivo

// The move card's top: title with the move's age and a dismiss button, the lede, the context and
// the line naming the proposing agent. The age follows the shared 15-second tick.
Column {
    id: header

    property string title
    property string lede
    property string context
    property var agentId: undefined
    property date createdAt
    signal dismiss()

    readonly property alias texts: texts
    readonly property alias dismissButton: dismissButton
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    spacing: 18

    MoveHeaderState {
        id: texts
        agentId: header.agentId
        createdAt: header.createdAt
    }

    Item {
        width: parent.width
        height: Math.max(titleText.implicitHeight, dismissButton.height)

        Text {
            id: titleText
            objectName: "title"
            width: parent.width - age.width - dismissButton.width - 24
            text: header.title
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeight: 1.0
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: header.kivo.textPrimary
        }
        Text {
            id: age
            objectName: "age"
            textFormat: Text.PlainText
            anchors.right: dismissButton.left
            anchors.rightMargin: 12
            text: texts.timeAgo
            font.family: "monospace"
            font.pixelSize: 10
            color: Qt.alpha(header.kivo.textSecondary, 0.6)
        }
        Rectangle {
            id: dismissButton
            objectName: "dismissButton"
            readonly property bool hovered: hover.hovered
            anchors.right: parent.right
            width: 20
            height: 20
            radius: 10
            color: hovered ? Qt.alpha(header.kivo.surface, 0.5) : "transparent"
            SymbolIcon {
                anchors.centerIn: parent
                name: "xmark"
                size: 10
                color: dismissButton.hovered ? header.kivo.textPrimary : Qt.alpha(header.kivo.textSecondary, 0.5)
            }
            HoverHandler { id: hover }
            TapHandler { onTapped: header.dismiss() }
        }
    }

    Text {
        objectName: "lede"
        width: parent.width
        text: header.lede
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 14
        color: Qt.alpha(header.kivo.textPrimary, 0.92)
    }

    Text {
        objectName: "context"
        width: parent.width
        text: header.context
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Qt.alpha(header.kivo.textSecondary, 0.6)
    }

    Row {
        spacing: 6
        SymbolIcon {
            objectName: "agentIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: texts.agentIcon
            size: 10
            color: Qt.alpha(header.kivo.accent, 0.7)
        }
        Text {
            objectName: "agentName"
            anchors.verticalCenter: parent.verticalCenter
            text: texts.agentName
            textFormat: Text.PlainText
            font.family: "monospace"
            font.pixelSize: 9
            font.weight: Font.Medium
            color: Qt.alpha(header.kivo.textSecondary, 0.7)
        }
    }
}
