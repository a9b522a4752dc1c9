import QtQuick
import QtQuick.Controls.Basic
import Kivo

// A small alert drawn in the view (so it follows the palette): a title, a message and one or two
// buttons. `destructiveText` empty gives one button, `cancelText`.
Rectangle {
    id: alert

    property string title
    property string message
    property string cancelText: "OK"
    property string destructiveText: ""
    signal cancelled()
    signal confirmed()

    LibraryLook { id: look }

    implicitWidth: 280
    implicitHeight: column.implicitHeight + 32
    color: look.kivo.backgroundDark
    border.color: look.kivo.borderSubtle
    radius: 6

    Column {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 16 }
        spacing: 10
        Text {
            objectName: "alertTitle"
            textFormat: Text.PlainText
            width: parent.width
            text: alert.title
            wrapMode: Text.Wrap
            font { family: look.face; pixelSize: 13; bold: true }
            color: look.kivo.textPrimary
        }
        Text {
            objectName: "alertMessage"
            textFormat: Text.PlainText
            width: parent.width
            text: alert.message
            wrapMode: Text.Wrap
            font { family: look.face; pixelSize: 11 }
            color: look.kivo.textSecondary
        }
        Row {
            anchors.right: parent.right
            spacing: 8
            Button {
                objectName: "alertCancel"
                text: alert.cancelText
                onClicked: alert.cancelled()
            }
            Button {
                objectName: "alertConfirm"
                visible: alert.destructiveText !== ""
                text: alert.destructiveText
                palette.buttonText: "red"
                onClicked: alert.confirmed()
            }
        }
    }
}
