import QtQuick
import Kivo

// A block's text with its highlights painted (MoveBlocks.highlightedText): each record's range in
// its style's background and foreground; the rest of the text keeps `color`. Records that cannot
// be resolved print their diagnostic line each time the text is built. `wrap` wraps long lines;
// otherwise they stay whole and the text is as wide as its longest line.
Text {
    id: label
    property string content
    property var highlights: []
    property var baseLineNumber: undefined
    property bool wrap: false
    // Extra pixels between lines.
    property int lineSpacing: 0

    textFormat: Text.RichText
    wrapMode: wrap ? Text.Wrap : Text.NoWrap
    color: Appearance.kivo.textPrimary
    text: MoveBlocks.highlightedText(content, highlights, baseLineNumber, Appearance.isDark, wrap, lineSpacing)
}
