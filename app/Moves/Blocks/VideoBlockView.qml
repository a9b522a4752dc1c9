import QtQuick
import Kivo

// A video attached to a move: a preview area with a play symbol (a decoration) and the label
// "Video", and the caption under it. The reference is not shown or resolved.
Item {
    id: view

    property string ref
    property var caption: undefined

    readonly property var kivo: Appearance.kivo
    readonly property bool hasCaption: caption !== undefined && caption !== null

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: parent.width
        spacing: 8

        Rectangle {
            objectName: "preview"
            width: parent.width
            height: 150
            radius: 8
            color: view.kivo.surface

            Column {
                anchors.centerIn: parent
                spacing: 8
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "play.circle.fill"
                    size: 40
                    color: view.kivo.accent
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: qsTr("Video")
                    font.family: "monospace"
                    font.pixelSize: 11
                    color: view.kivo.textSecondary
                }
            }
        }

        Text {
            objectName: "caption"
            visible: view.hasCaption
            width: parent.width
            text: view.hasCaption ? view.caption : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "monospace"
            font.pixelSize: 11
            color: view.kivo.textSecondary
        }
    }
}
