#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "Components/LinkOpener.h"

namespace kivo {

// Markdown (CommonMark, no extensions) as the escaped rich text a Qt text item shows. Raw HTML is
// shown as text, an image shows its alt text and is never loaded, headings keep the body's size in
// bold, and only absolute http and https links become links; every other link stays plain text.
// A word whose underscores wrap it as a code name's do (`__all__`, `__init__.py`) is that word, not
// emphasis: written without backticks, it still shows as written.
namespace markdown_rich_text {

struct Options {
  // Extra space between lines in pixels (0: the font's own spacing).
  int lineSpacing = 0;
  // The colour of links ("#rrggbb"); empty: the text item's default.
  QString linkColor;
};

// The most quotes and lists written inside one another. Deeper ones are flattened (their text kept
// at that depth): the rich-text layout grows with the square of the depth, and a message of nested
// quotes would otherwise hold the GUI thread for seconds.
inline constexpr int kMaxNesting = 8;

QString render(QStringView markdown, const Options& options = {});
// The same from UTF-8 bytes.
QString renderUtf8(const QByteArray& markdown, const Options& options = {});

// The source with the underscores of such words escaped, outside code and autolinks.
QByteArray plainWords(const QByteArray& markdown);

// A link target that becomes a link: an absolute http(s) URL with a host.
bool isLinkTarget(const QString& target);

// The texts (as read, without markup) of every link of `markdown` that opens `link` as rendered.
QStringList linkTexts(QStringView markdown, const QUrl& link);

}  // namespace markdown_rich_text

// For QML: `MarkdownRichText.render(markdown, lineSpacing, linkColor)`.
class MarkdownRichText : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString render(const QString& markdown, int lineSpacing = 0, const QColor& linkColor = {}) const {
    return markdown_rich_text::render(markdown, {lineSpacing, linkColor.isValid() ? linkColor.name() : QString()});
  }
  // Opens a link of the rendered `markdown` through the link opener: at once when its text is no
  // address or the same one, otherwise only once the user has confirmed the real target. Only http
  // and https links open.
  Q_INVOKABLE kivo::LinkOpener::Outcome openLink(const QString& markdown, const QString& link) const;
};

}  // namespace kivo
