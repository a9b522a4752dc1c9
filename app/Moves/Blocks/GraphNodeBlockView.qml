import QtQuick
import Kivo

// A reference to a node of the life graph: the type's symbol on a tinted square, a badge with the
// type and the node's id, and the type as the title, in the type's colour. Read-only: nothing is
// looked up, and the arrow is a decoration.
BlockCard {
    id: view

    property string nodeType
    property string nodeId

    readonly property var kivo: Appearance.kivo
    readonly property string nodeIcon: MediaBlocks.nodeIcon(nodeType)
    readonly property color nodeColor: kivo[MediaBlocks.nodeColorName(nodeType)]
    readonly property string displayType: MediaBlocks.nodeDisplayType(nodeType)

    borderColor: nodeColor

    Item {
        width: parent.width
        height: Math.max(32, texts.implicitHeight)

        Rectangle {
            objectName: "iconFrame"
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 6
            color: Qt.alpha(view.nodeColor, 0.1)
            SymbolIcon {
                objectName: "nodeIcon"
                anchors.centerIn: parent
                name: view.nodeIcon
                size: 16
                color: view.nodeColor
            }
        }

        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: 44
            width: parent.width - 44 - 26
            spacing: 4

            Row {
                width: parent.width
                spacing: 6
                Rectangle {
                    objectName: "typeBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    width: badgeText.implicitWidth + 12
                    height: badgeText.implicitHeight + 4
                    radius: height / 2
                    color: Qt.alpha(view.nodeColor, 0.15)
                    Text {
                        id: badgeText
                        anchors.centerIn: parent
                        text: view.displayType
                        textFormat: Text.PlainText
                        font.pixelSize: 10
                        font.weight: Font.Medium
                        color: view.nodeColor
                    }
                }
                Text {
                    objectName: "nodeId"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(0, parent.width - badgeText.implicitWidth - 12 - 6)
                    text: view.nodeId
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: view.kivo.textSecondary
                }
            }
            Text {
                objectName: "title"
                width: parent.width
                text: view.displayType
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.pixelSize: 13
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
        }

        SymbolIcon {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.right.circle"
            size: 14
            color: view.kivo.textSecondary
        }
    }
}
