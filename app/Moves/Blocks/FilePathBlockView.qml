import QtQuick
import Kivo

// A path an agent points at: an icon by the file's extension, the file name over its folder,
// whether the agent says it exists, and a button that copies the path as written. The view never
// opens the path nor looks at the disk.
BlockCard {
    id: view

    property string path
    property var exists: undefined

    readonly property bool hasExists: exists !== undefined && exists !== null
    readonly property color statusColor: DisplayBlocks.tone(DisplayBlocks.filePathTint(exists), Appearance.isDark)
    readonly property var kivo: Appearance.kivo

    Item {
        width: parent.width
        height: Math.max(iconSquare.height, texts.implicitHeight)

        Rectangle {
            id: iconSquare
            objectName: "iconSquare"
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 6
            color: Qt.alpha(view.statusColor, 0.1)
            SymbolIcon {
                objectName: "fileIcon"
                anchors.centerIn: parent
                name: DisplayBlocks.filePathIcon(view.path)
                color: view.statusColor
                size: 16
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: iconSquare.width + 12
            width: trailing.x - 12 - x
            spacing: 4
            Text {
                objectName: "fileName"
                width: parent.width
                text: MoveBlocks.fileName(view.path)
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "folder"
                width: parent.width
                text: MoveBlocks.folder(view.path)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: 10
                color: view.kivo.textSecondary
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            SymbolIcon {
                objectName: "status"
                visible: view.hasExists
                anchors.verticalCenter: parent.verticalCenter
                name: view.exists === true ? "checkmark.circle.fill" : "xmark.circle.fill"
                color: view.exists === true ? view.kivo.success : view.kivo.error
                size: 14
            }
            SymbolButton {
                objectName: "copyButton"
                anchors.verticalCenter: parent.verticalCenter
                name: "doc.on.doc"
                color: view.kivo.textSecondary
                size: 12
                onClicked: MoveBlocks.copy(view.path)
            }
        }
    }
}
