#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QTextDocument;

namespace kivo {

// The heading style of the application's Markdown text: a heading keeps the body's size and is
// only set in bold, so a heading in a message does not shout.
namespace flat_heading {

// Restyles every heading block of `document` (as QTextDocument::setMarkdown made it): bold, with
// the size adjustment that enlarges headings removed.
void apply(QTextDocument& document);

// Markdown as rich text (HTML) for a Text item, headings restyled.
QString html(const QString& markdown);

}  // namespace flat_heading

}  // namespace kivo
