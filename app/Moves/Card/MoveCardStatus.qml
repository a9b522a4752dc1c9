import QtQuick
import QtQuick.Controls
import Kivo

// The line under an answer block while and after its callback runs: `status` is the card state's
// { state, text } for the block (state "" draws nothing).
Item {
    id: line

    property var status: ({ state: "", text: "" })
    readonly property var kivo: Appearance.kivo

    width: parent ? parent.width : implicitWidth
    visible: status.state !== ""
    implicitHeight: visible ? Math.max(label.implicitHeight, status.state === "executing" ? 14 : 0) : 0
    height: implicitHeight

    Row {
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter

        BusyIndicator {
            objectName: "spinner"
            visible: line.status.state === "executing"
            running: visible
            width: 14
            height: 14
            padding: 0
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: label
            objectName: "statusText"
            anchors.verticalCenter: parent.verticalCenter
            width: line.width - (line.status.state === "executing" ? 22 : 0)
            text: line.status.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 11
            color: line.status.state === "executing" ? line.kivo.textSecondary
                 : line.status.state === "success" ? line.kivo.accent
                 : Qt.rgba(1, 0.23, 0.19, 0.85)
        }
    }
}
