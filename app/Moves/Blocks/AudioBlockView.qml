import QtQuick
import Kivo

// A sound attached to a move: its kind and caption on a card. The reference is not shown or
// resolved, and the play symbol is a decoration.
BlockCard {
    id: view

    property string ref
    property var caption: undefined

    readonly property var kivo: Appearance.kivo
    readonly property bool hasCaption: caption !== undefined && caption !== null

    borderColor: undefined

    Item {
        width: parent.width
        height: Math.max(24, texts.implicitHeight)

        SymbolIcon {
            objectName: "kindIcon"
            anchors.verticalCenter: parent.verticalCenter
            name: "waveform"
            size: 20
            color: view.kivo.accent
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: 32
            width: parent.width - 32 - 36
            spacing: 4
            Text {
                text: qsTr("Audio")
                font.pixelSize: 12
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "caption"
                visible: view.hasCaption
                width: parent.width
                text: view.hasCaption ? view.caption : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: view.kivo.textSecondary
            }
        }
        SymbolIcon {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "play.circle.fill"
            size: 24
            color: view.kivo.accent
        }
    }
}
