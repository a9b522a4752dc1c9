import QtQuick
import Kivo

// A web link as a card: the whole card opens it through the application's link opener (http,
// https and mailto at once, any other scheme after the user confirms; a text that is no link
// opens about:blank). Title, description and the link itself are cut at their end.
BlockCard {
    id: view

    property string href
    property var label: undefined
    property var description: undefined

    readonly property bool hasDescription: description !== undefined && description !== null
    readonly property var kivo: Appearance.kivo

    tappable: true
    onTapped: MoveBlocks.openLink(view.href)

    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }

    Item {
        width: parent.width
        height: Math.max(iconSquare.height, texts.implicitHeight)

        Rectangle {
            id: iconSquare
            anchors.verticalCenter: parent.verticalCenter
            width: 32
            height: 32
            radius: 6
            color: Qt.alpha(view.kivo.accent, 0.1)
            SymbolIcon {
                anchors.centerIn: parent
                name: "link"
                color: view.kivo.accent
                size: 16
            }
        }
        Column {
            id: texts
            anchors.verticalCenter: parent.verticalCenter
            x: iconSquare.width + 12
            width: arrow.x - 12 - x
            spacing: 4
            Text {
                objectName: "title"
                width: parent.width
                text: DisplayBlocks.linkTitle(view.href, view.label)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 13
                font.weight: Font.Medium
                color: view.kivo.textPrimary
            }
            Text {
                objectName: "description"
                visible: view.hasDescription
                width: parent.width
                text: view.hasDescription ? view.description : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
                font.pixelSize: 11
                color: view.kivo.textSecondary
            }
            Text {
                objectName: "href"
                width: parent.width
                text: view.href
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: 10
                color: view.kivo.textTertiary
            }
        }
        SymbolIcon {
            id: arrow
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.up.right"
            color: view.kivo.textSecondary
            size: 12
        }
    }
}
