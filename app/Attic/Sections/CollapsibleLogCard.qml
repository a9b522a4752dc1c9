import QtQuick
import Kivo

// A settings card over one log file: a title row that opens, on a click anywhere on it, into the
// live log viewer, and closes again. The viewer (and with it the file's tail) exists only while the
// card is open, so a closed card reads nothing; opening again starts afresh (filter ALL, a new read).
AtticCard {
    id: card

    property string title
    property string filePath: LogPaths.kivo
    property bool isExpanded: false
    readonly property alias viewer: viewerLoader.item

    Column {
        width: parent.width
        spacing: card.isExpanded ? 12 : 0

        Item {
            id: header
            objectName: "header"
            width: parent.width
            height: Math.max(titleLabel.implicitHeight, 20)
            Text {
                id: titleLabel
                anchors.verticalCenter: parent.verticalCenter
                text: card.title
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.Medium
                color: card.kivo.textPrimary
            }
            Item {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 20
                height: 20
                SymbolIcon {
                    objectName: "chevron"
                    anchors.centerIn: parent
                    name: card.isExpanded ? "chevron.down" : "chevron.right"
                    size: 12
                    color: card.kivo.textSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: card.isExpanded = !card.isExpanded
            }
        }

        Loader {
            id: viewerLoader
            width: parent.width
            active: card.isExpanded
            visible: active
            sourceComponent: LiveLogViewer {
                width: viewerLoader.width
                filePath: card.filePath
                opacity: 0
                Component.onCompleted: opacity = 1
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
    }
}
