import QtQuick
import Kivo

// The application's Markdown text: rich text from `markdown`, with headings at the body's size in
// bold, so a heading in a message does not outgrow the text around it.
Text {
    property string markdown
    textFormat: Text.RichText
    wrapMode: Text.Wrap
    text: FlatHeadingStyle.html(markdown)
}
