import QtQuick
import Kivo

// A quoted stretch of a source file: a header (file icon, name, line label, language, copy), the
// code in a sideways-scrolling area with an optional gutter of line numbers and the block's
// highlights, and the file's folder at the bottom. No syntax colouring.
Item {
    id: view

    property string path
    property string content
    property var startLine: undefined
    property var endLine: undefined
    property var language: undefined
    property var highlights: undefined

    readonly property var kivo: Appearance.kivo
    readonly property bool hasStart: startLine !== undefined && startLine !== null
    readonly property bool hasHighlights: Array.isArray(highlights) && highlights.length > 0
    readonly property var lineRange: MoveBlocks.lineRange(startLine, endLine)
    readonly property alias codeScroller: code

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: column.implicitHeight

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Qt.alpha(view.kivo.surface, 0.3)
        border.width: 1
        border.color: Qt.alpha(view.kivo.border, 0.3)
    }

    Column {
        id: column
        width: parent.width
        spacing: 0

        // Header.
        Rectangle {
            width: parent.width
            height: header.implicitHeight + 20
            color: Qt.alpha(view.kivo.surface, 0.4)
            radius: 8
            Rectangle {  // square off the bottom corners against the code area
                y: parent.height - 8
                width: parent.width
                height: 8
                color: parent.color
            }

            Row {
                id: header
                x: 10
                y: 10
                width: parent.width - 20
                spacing: 8

                SymbolIcon {
                    objectName: "fileIcon"
                    anchors.verticalCenter: parent.verticalCenter
                    name: MoveBlocks.fileIcon(view.path)
                    color: view.kivo.accent
                    size: 12
                }
                Text {
                    objectName: "fileName"
                    anchors.verticalCenter: parent.verticalCenter
                    text: MoveBlocks.fileName(view.path)
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    color: view.kivo.textPrimary
                }
                Text {
                    objectName: "lineRange"
                    textFormat: Text.PlainText
                    visible: view.lineRange !== undefined
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.lineRange !== undefined ? view.lineRange : ""
                    font.family: "monospace"
                    font.pixelSize: 10
                    color: view.kivo.textSecondary
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                LanguageBadge {
                    visible: typeof view.language === "string"
                    anchors.verticalCenter: parent.verticalCenter
                    text: typeof view.language === "string" ? view.language : ""
                }
                SymbolButton {
                    objectName: "copyButton"
                    anchors.verticalCenter: parent.verticalCenter
                    name: "doc.on.doc"
                    color: view.kivo.textSecondary
                    size: 10
                    onClicked: MoveBlocks.copy(view.content)
                }
            }
        }

        // Code area: sideways only, as tall as the code.
        Rectangle {
            width: parent.width
            height: codeRow.height
            color: Qt.rgba(0, 0, 0, 0.25)

            Flickable {
                id: code
                objectName: "sidewaysScroller"
                anchors.fill: parent
                clip: true
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                contentWidth: Math.max(width, codeRow.width)
                contentHeight: height

                Row {
                    id: codeRow
                    Rectangle {
                        objectName: "gutter"
                        visible: view.hasStart
                        width: visible ? numbers.width + 16 : 0
                        height: codeRow.height
                        color: Qt.alpha(view.kivo.surface, 0.2)
                        Column {
                            id: numbers
                            x: 8
                            y: 10
                            Repeater {
                                model: view.hasStart ? MoveBlocks.lineNumbers(view.content, view.startLine) : []
                                Text {
                                    textFormat: Text.PlainText
                                    required property string modelData
                                    width: numbers.widest
                                    height: 18
                                    horizontalAlignment: Text.AlignRight
                                    verticalAlignment: Text.AlignVCenter
                                    text: modelData
                                    font.family: "monospace"
                                    font.pixelSize: 11
                                    color: view.kivo.textTertiary
                                }
                            }
                            property real widest: {
                                let w = 0
                                for (let i = 0; i < children.length; ++i) {
                                    if (children[i].implicitWidth !== undefined) {
                                        w = Math.max(w, children[i].implicitWidth)
                                    }
                                }
                                return w
                            }
                        }
                    }
                    Item {
                        width: Math.max(codeText.implicitWidth + 20, code.width - (view.hasStart ? numbers.width + 16 : 0))
                        height: Math.max(codeText.implicitHeight, view.hasStart ? numbers.implicitHeight : 0) + 20
                        HighlightedText {
                            id: codeText
                            objectName: "codeText"
                            x: 10
                            y: 10
                            content: view.content
                            highlights: view.hasHighlights ? view.highlights : []
                            baseLineNumber: view.startLine
                            font.family: "monospace"
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }

        // Footer: the folder, only as wide as its text.
        Rectangle {
            objectName: "footer"
            width: Math.min(parent.width, folder.implicitWidth + 20)
            height: folder.implicitHeight + 12
            color: Qt.alpha(view.kivo.surface, 0.2)
            Text {
                id: folder
                objectName: "folder"
                x: 10
                y: 6
                width: parent.width - 20
                text: MoveBlocks.folder(view.path)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: "monospace"
                font.pixelSize: 9
                color: view.kivo.textTertiary
            }
        }
    }
}
