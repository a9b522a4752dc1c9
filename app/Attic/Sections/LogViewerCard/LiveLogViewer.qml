import QtQuick
import Kivo

// The live tail of one log file: level filter chips, the filtered lines in a selectable text view
// that follows the end, and the copy and clear actions. Following starts when the viewer is made
// and stops when it goes.
Column {
    id: viewer

    property string filePath
    readonly property alias controller: logState
    readonly property var kivo: Appearance.kivo
    spacing: 10

    LiveLogViewerController {
        id: logState
        filePath: viewer.filePath
    }
    Component.onCompleted: logState.start()
    Component.onDestruction: logState.stop()

    Row {
        id: chips
        spacing: 8
        Repeater {
            model: logState.filters
            delegate: Item {
                id: chip
                required property string modelData
                readonly property bool selected: logState.selectedFilter === modelData
                objectName: "chip_" + modelData
                width: caption.implicitWidth + 20
                height: caption.implicitHeight + 10
                Rectangle {
                    anchors.fill: parent
                    radius: height / 2
                    color: chip.selected ? Qt.rgba(viewer.kivo.accent.r, viewer.kivo.accent.g, viewer.kivo.accent.b, 0.14)
                                         : Qt.rgba(viewer.kivo.backgroundDark.r, viewer.kivo.backgroundDark.g, viewer.kivo.backgroundDark.b, 0.45)
                    border.width: 1
                    border.color: chip.selected ? Qt.rgba(viewer.kivo.accent.r, viewer.kivo.accent.g, viewer.kivo.accent.b, 0.5)
                                                : viewer.kivo.borderSubtle
                }
                Text {
                    id: caption
                    anchors.centerIn: parent
                    text: chip.modelData
                    textFormat: Text.PlainText
                    font.family: "DejaVu Sans Mono"
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: chip.selected ? (Appearance.isDark ? viewer.kivo.accent : Qt.darker(viewer.kivo.accent, 1.7))
                                         : viewer.kivo.textSecondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: logState.selectedFilter = chip.modelData
                }
            }
        }
    }

    Rectangle {
        id: logBox
        width: viewer.width
        height: Math.max(220, Math.min(320, textView.textEdit.implicitHeight))
        radius: 8
        color: Qt.rgba(viewer.kivo.backgroundDark.r, viewer.kivo.backgroundDark.g, viewer.kivo.backgroundDark.b, 0.65)
        border.width: 1
        border.color: viewer.kivo.borderSubtle
        clip: true
        SelectableLogTextView {
            id: textView
            objectName: "logText"
            anchors.fill: parent
            anchors.margins: 1
            controller: logState
        }
    }

    Row {
        id: actions
        anchors.right: parent.right
        spacing: 8
        CopyActionButton {
            objectName: "copyLast100"
            title: "Copy Last 100 Lines"
            isAccent: true
            isCopied: logState.didCopyLast100
            onClicked: logState.copyLast100Lines()
        }
        CopyActionButton {
            objectName: "copyLog"
            title: "Copy Log"
            isCopied: logState.didCopyLog
            onClicked: logState.copyEntireLog()
        }
        Item {
            objectName: "clear"
            width: clearLabel.implicitWidth + 20
            height: clearLabel.implicitHeight + 12
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: Qt.rgba(viewer.kivo.error.r, viewer.kivo.error.g, viewer.kivo.error.b, 0.12)
                border.width: 1
                border.color: Qt.rgba(viewer.kivo.error.r, viewer.kivo.error.g, viewer.kivo.error.b, 0.5)
            }
            Text {
                id: clearLabel
                anchors.centerIn: parent
                text: "Clear"
                textFormat: Text.PlainText
                font.pixelSize: 11
                font.weight: Font.Medium
                color: viewer.kivo.error
            }
            MouseArea {
                anchors.fill: parent
                onClicked: logState.clearLogFile()
            }
        }
    }
}
