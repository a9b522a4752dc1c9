import QtQuick
import Kivo

// The application's Markdown text, selectable: CommonMark rendered by MarkdownRichText (raw HTML as
// text, images as their alt text, headings at the body's size in bold). A click on a link opens it
// through the link opener, http and https only (other links were never made links); one whose text
// shows another address than it opens is opened only once the user has seen the real one.
// The preset gives the font size and line spacing; a caller may still set either.
TextEdit {
    id: label

    enum Preset { EntryDetail, MoveBlock }

    property string markdown
    property int preset: KivoMarkdownText.EntryDetail
    // Extra space between lines in pixels.
    property int lineSpacing: preset === KivoMarkdownText.MoveBlock ? 4 : 6
    // The text as rendered: the source unchanged.

    readOnly: true
    selectByMouse: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    horizontalAlignment: TextEdit.AlignLeft
    font.pixelSize: preset === KivoMarkdownText.MoveBlock ? 14 : 15
    color: Appearance.kivo.textPrimary
    selectionColor: Appearance.kivo.accent
    text: MarkdownRichText.render(markdown, lineSpacing, Appearance.kivo.accent)

    onLinkActivated: link => MarkdownRichText.openLink(markdown, link)

    HoverHandler {
        cursorShape: label.hoveredLink.length > 0 ? Qt.PointingHandCursor : Qt.IBeamCursor
    }
}
