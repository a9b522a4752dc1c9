import QtQuick
import Kivo

// One card of a timeline node. The front card shows the item's badge (entries), title, a one-line
// Markdown preview and a footer with its time and a move's block dots; a shell card behind it shows
// the title and the whole preview as plain text. Its border follows the selection and the node's hover.
Rectangle {
    id: card

    // One map of the strip model's `cards`.
    required property var item
    property bool nodeHovered: false
    readonly property bool front: item.front
    readonly property var kivo: Appearance.kivo
    readonly property color itemColor: kivo[item.colorName]
    function fade(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    width: 200
    implicitHeight: content.implicitHeight + 24
    height: implicitHeight
    radius: 6
    color: kivo.surface
    border.width: 1
    border.color: item.selected ? fade(itemColor, 0.6) : nodeHovered ? fade(itemColor, 0.4) : fade(kivo.border, 0.4)

    Column {
        id: content
        x: 14
        y: 12
        width: card.width - 28
        spacing: 8

        Rectangle {
            objectName: "badge"
            visible: card.front && typeof card.item.badge === "string"
            width: badgeText.implicitWidth + 12
            height: badgeText.implicitHeight + 4
            radius: height / 2
            color: card.fade(card.kivo.surface, 0.8)
            Text {
                id: badgeText
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: card.item.badge || ""
                font.family: "monospace"
                font.pixelSize: 9
                font.bold: true
                color: card.kivo.textTertiary
            }
        }
        Text {
            objectName: "title"
            textFormat: Text.PlainText
            visible: card.item.title !== ""
            width: parent.width
            text: card.item.title
            wrapMode: Text.Wrap
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: card.item.isMove ? card.kivo.textPrimary : card.kivo.textSecondary
        }
        MarkdownLine {
            objectName: "preview"
            visible: card.front
            width: parent.width
            markdown: card.item.subtitle
            font.pixelSize: 12
            color: card.kivo.textTertiary
        }
        Text {
            objectName: "shellPreview"
            visible: !card.front
            width: parent.width
            text: card.item.subtitle
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            lineHeightMode: Text.FixedHeight
            lineHeight: 16
            font.pixelSize: 12
            color: card.kivo.textTertiary
        }
        Item {
            objectName: "footer"
            visible: card.front && (card.item.timeText !== "" || card.item.dots.length > 0)
            width: parent.width
            height: Math.max(time.implicitHeight, 5)
            Text {
                id: time
                objectName: "time"
                textFormat: Text.PlainText
                anchors.verticalCenter: parent.verticalCenter
                text: card.item.timeText
                font.family: "monospace"
                font.pixelSize: 10
                color: card.fade(card.kivo.textSecondary, 0.6)
            }
            Row {
                objectName: "dots"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 3
                Repeater {
                    model: card.item.dots
                    Rectangle {
                        required property string modelData
                        width: 5
                        height: 5
                        radius: 2.5
                        color: card.kivo[modelData]
                    }
                }
            }
        }
    }
}
