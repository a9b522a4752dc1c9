import QtQuick
import Kivo

// A quotation: a large opening quotation mark beside the quoted text (with the block's
// highlights), and a source bar with the source's name (a link when the block gives an address)
// and a copy button. The border lights up while the pointer is over the block.
Item {
    id: view

    property string content
    property string source
    property var sourceUrl: undefined
    property var highlights: undefined
    readonly property bool isHovered: hover.hovered

    readonly property var kivo: Appearance.kivo
    readonly property bool hasLink: typeof sourceUrl === "string"
    readonly property bool hasHighlights: Array.isArray(highlights) && highlights.length > 0

    function copyToClipboard() {
        MoveBlocks.copy(MoveBlocks.excerptCopyText(content, source))
    }

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: column.implicitHeight

    HoverHandler {
        id: hover
    }

    Rectangle {
        objectName: "cardShape"
        anchors.fill: parent
        radius: 8
        color: Qt.alpha(view.kivo.surface, 0.2)
        border.width: 1
        border.color: view.isHovered ? Qt.alpha(view.kivo.accent, 0.3) : Qt.alpha(view.kivo.border, 0.2)
    }

    Column {
        id: column
        width: parent.width

        // Quotation.
        Item {
            width: parent.width
            height: Math.max(mark.implicitHeight, quoted.implicitHeight) + 16 + 12
            Text {
                id: mark
                x: 16
                y: 16 - 4
                text: qsTr("\u201C")
                font.pixelSize: 32
                font.bold: true
                color: Qt.alpha(view.kivo.accent, 0.4)
            }
            HighlightedText {
                id: quoted
                objectName: "quoted"
                x: mark.x + mark.implicitWidth + 12
                y: 16
                width: parent.width - x - 16
                wrap: true
                content: view.content
                highlights: view.hasHighlights ? view.highlights : []
                font.pixelSize: 13
                lineSpacing: 4
            }
        }

        // Source bar.
        Rectangle {
            width: parent.width
            height: bar.implicitHeight + 20
            color: Qt.alpha(view.kivo.surface, 0.3)
            radius: 8
            Rectangle {  // square off the top corners against the quotation
                width: parent.width
                height: 8
                color: parent.color
            }

            Row {
                id: bar
                x: 16
                y: 10
                spacing: 8
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 2
                    height: 14
                    color: Qt.alpha(view.kivo.accent, 0.4)
                }
                Row {
                    objectName: "sourceLink"
                    visible: view.hasLink
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.source
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: view.kivo.accent
                    }
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.up.right"
                        color: Qt.alpha(view.kivo.accent, 0.6)
                        size: 8
                    }
                    TapHandler {
                        onTapped: MoveBlocks.openLink(view.sourceUrl)
                    }
                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                }
                Text {
                    objectName: "sourceText"
                    visible: !view.hasLink
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.source
                    textFormat: Text.PlainText
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: view.kivo.textSecondary
                }
            }
            SymbolButton {
                objectName: "copyButton"
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                name: "doc.on.doc"
                color: Qt.alpha(view.kivo.textSecondary, 0.6)
                size: 10
                onClicked: view.copyToClipboard()
            }
        }
    }
}
