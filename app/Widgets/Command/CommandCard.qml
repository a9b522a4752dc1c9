import QtQuick
import Kivo

// One command of the full view: icon, label and a one-line description on a chamfered card that
// lights up in the accent colour under the pointer.
Item {
    id: card

    property string icon
    property string label
    property string description
    property bool isHovered: pointer.containsMouse
    signal triggered()

    readonly property var kivo: Appearance.kivo
    function tinted(color, opacity) { return Qt.rgba(color.r, color.g, color.b, opacity) }

    implicitWidth: 140
    implicitHeight: content.implicitHeight + 28

    CockpitShape {
        anchors.fill: parent
        chamfer: 10
        fillColor: card.isHovered ? card.tinted(card.kivo.accent, 0.08) : card.tinted(card.kivo.surface, 0.6)
        strokeColor: card.isHovered ? card.tinted(card.kivo.accent, 0.5) : card.kivo.borderSubtle
        strokeWidth: 1
        strokeInside: true
    }

    Column {
        id: content
        x: 14
        y: 14
        width: card.width - 28
        spacing: 8

        SymbolIcon {
            name: card.icon
            size: 20
            color: card.isHovered ? card.kivo.accent : card.kivo.textSecondary
        }
        Column {
            width: parent.width
            spacing: 2
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: card.label
                font.family: "monospace"
                font.pixelSize: 11
                font.bold: true
                color: card.kivo.textPrimary
                elide: Text.ElideRight
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                text: card.description
                font.pixelSize: 9
                color: card.kivo.textSecondary
                opacity: 0.7
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: card.triggered()
    }
}
