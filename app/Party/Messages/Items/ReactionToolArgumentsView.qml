import QtQuick
import QtQuick.Shapes
import Kivo

// The arguments of the party's reaction tool: the emoji large, "Reaction" and the message id, in a
// box with a dashed outline. Arguments without an emoji are shown raw.
Item {
    id: view
    property string argumentsText
    // {emoji, message_id} as far as present, or null when the text is not a JSON object.
    readonly property var fields: CallItemText.argumentFields(argumentsText, ["emoji", "message_id"])
    readonly property bool hasEmoji: fields !== null && fields.emoji !== undefined
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    implicitHeight: hasEmoji ? box.height : raw.implicitHeight

    PartyPayloadBlock {
        id: raw
        visible: !view.hasEmoji
        rawText: view.hasEmoji ? "" : view.argumentsText
    }
    Rectangle {
        id: box
        objectName: "reactionBox"
        visible: view.hasEmoji
        width: view.width
        height: Math.max(emoji.implicitHeight, labels.implicitHeight) + 20
        radius: 8
        color: Qt.alpha(view.kivo.surface, 0.3)
        Row {
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Text {
                id: emoji
                objectName: "reactionEmoji"
                anchors.verticalCenter: parent.verticalCenter
                text: view.hasEmoji ? view.fields.emoji : ""
                textFormat: Text.PlainText
                font.pixelSize: 26
                color: view.kivo.textPrimary
            }
            Column {
                id: labels
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: qsTr("Reaction")
                    color: view.kivo.textSecondary
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                }
                TextEdit {
                    objectName: "reactionMessageId"
                    visible: view.hasEmoji && view.fields.message_id !== undefined
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    text: visible ? view.fields.message_id : ""
                    color: view.kivo.textSecondary
                    font.family: "monospace"
                    font.pixelSize: 10
                }
            }
        }
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: Qt.alpha(view.kivo.textSecondary, 0.45)
                strokeWidth: 1.6
                fillColor: "transparent"
                strokeStyle: ShapePath.DashLine
                dashPattern: [6 / 1.6, 4 / 1.6]
                PathSvg {
                    readonly property real w: box.width - 0.8
                    readonly property real h: box.height - 0.8
                    path: "M 8.4 0.8 L " + (w - 7.6) + " 0.8 A 8 8 0 0 1 " + w + " 8.4 L " + w + " " + (h - 7.6)
                          + " A 8 8 0 0 1 " + (w - 7.6) + " " + h + " L 8.4 " + h + " A 8 8 0 0 1 0.8 " + (h - 7.6)
                          + " L 0.8 8.4 A 8 8 0 0 1 8.4 0.8 Z"
                }
            }
        }
    }
}
