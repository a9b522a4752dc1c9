import QtQuick
import Kivo

// Under a tool call whose output was refused for a sign-in that still waits for the user's
// browser: "Finish signing in to <server> in your browser", the address to open or copy, and
// Cancel. It is there for as long as the core's sign-in waits, and takes no room otherwise.
Item {
    id: row
    property string outputText
    readonly property var kivo: Appearance.kivo
    // Read again with every wait that starts or ends.
    readonly property var wait: SignInWaits.revision >= 0 ? SignInWaits.forOutput(row.outputText) : ({})
    readonly property bool waiting: wait.url !== undefined && wait.url !== ""

    component WaitButton: Rectangle {
        id: button
        property string title
        signal clicked()
        width: label.implicitWidth + 20
        height: 26
        radius: 6
        color: area.containsMouse ? Qt.alpha(row.kivo.accent, 0.35) : Qt.alpha(row.kivo.accent, 0.18)
        border.width: 1
        border.color: row.kivo.accent
        Text {
            id: label
            anchors.centerIn: parent
            text: button.title
            font.pixelSize: 12
            color: row.kivo.textPrimary
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: button.clicked()
        }
    }

    objectName: "signInWait"
    visible: waiting
    width: parent ? parent.width : implicitWidth
    height: waiting ? panel.height + 12 : 0

    Rectangle {
        id: panel
        x: 16
        y: 6
        width: parent.width - 32
        height: column.implicitHeight + 20
        radius: 6
        color: Qt.alpha(row.kivo.backgroundDark, 0.6)
        border.width: 1
        border.color: row.kivo.borderSubtle
        Column {
            id: column
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 8
            Text {
                objectName: "signInWaitPrompt"
                width: parent.width
                text: row.waiting ? row.wait.prompt : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 12
                font.weight: Font.Medium
                color: row.kivo.textPrimary
            }
            TextEdit {
                objectName: "signInWaitAddress"
                width: parent.width
                text: row.waiting ? row.wait.url : ""
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                font.family: "DejaVu Sans Mono"
                font.pixelSize: 11
                color: row.kivo.textSecondary
            }
            Row {
                spacing: 6
                WaitButton {
                    objectName: "signInWaitOpen"
                    title: qsTr("Open in Browser")
                    onClicked: SignInWaits.open(row.wait.url)
                }
                WaitButton {
                    objectName: "signInWaitCopy"
                    title: qsTr("Copy Address")
                    onClicked: SignInWaits.copy(row.wait.url)
                }
                WaitButton {
                    objectName: "signInWaitCancel"
                    title: qsTr("Cancel")
                    onClicked: SignInWaits.cancel(row.wait.integrationId)
                }
            }
        }
    }
}
