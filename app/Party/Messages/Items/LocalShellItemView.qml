import QtQuick
import QtQuick.Controls
import Kivo

// A command an agent ran in a local shell, in terminal colours: "$ " and the command in green, the
// captured output below it in white, scrolling inside at most 200 tall.
CollapsibleCard {
    id: view
    property partyMessage message
    readonly property string command: message.payload.arguments
    readonly property string outputText: message.itemDetailText

    title: "Local Shell"
    tint: SystemColors.green
    background: Qt.rgba(0, 0, 0, 0.35)
    accent: Qt.alpha(SystemColors.green, 0.8)
    isCollapsedByDefault: false

    Item {
        width: view.width
        height: terminal.height + 12
        Rectangle {
            id: terminal
            objectName: "terminal"
            x: 16
            width: parent.width - 32
            height: lines.implicitHeight + 20
            radius: 6
            clip: true
            color: Qt.rgba(0, 0, 0, 0.5)
            Column {
                id: lines
                x: 16
                y: 10
                width: parent.width - 32
                spacing: 6
                TextEdit {
                    objectName: "commandLine"
                    visible: view.command !== ""
                    width: parent.width
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    text: qsTr("$ %1").arg(view.command)
                    color: Qt.alpha(SystemColors.green, 0.9)
                    font.family: "monospace"
                    font.pixelSize: 11
                }
                Flickable {
                    id: output
                    objectName: "shellOutput"
                    visible: view.outputText !== ""
                    width: parent.width
                    height: visible ? Math.min(200, outputText.implicitHeight) : 0
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    contentWidth: Math.max(width, outputText.implicitWidth)
                    contentHeight: outputText.implicitHeight
                    ScrollBar.vertical: ScrollBar {}
                    ScrollBar.horizontal: ScrollBar {}
                    TextEdit {
                        id: outputText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.NoWrap
                        textFormat: TextEdit.PlainText
                        text: view.outputText
                        color: Qt.rgba(1, 1, 1, 0.9)
                        font.family: "monospace"
                        font.pixelSize: 11
                    }
                }
            }
        }
    }
}
