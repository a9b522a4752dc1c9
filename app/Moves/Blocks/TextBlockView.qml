import QtQuick
import Kivo

// A block's Markdown prose, selectable, with no card of its own.
KivoMarkdownText {
    property string content
    width: parent ? parent.width : implicitWidth
    markdown: content
    preset: KivoMarkdownText.MoveBlock
}
