/*
 * Parses Markdown into a temporary document, restyles its heading blocks in place, then exports
 * the result as HTML.
 */
#include "Components/FlatHeadingStyle.h"

#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace kivo::flat_heading {

void apply(QTextDocument& document) {
  QTextCharFormat flat;
  // Stored as an explicit zero because a merge overwrites only the properties that are set.
  flat.setProperty(QTextFormat::FontSizeAdjustment, 0);
  flat.setFontWeight(QFont::Bold);
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().headingLevel() == 0) continue;
    QTextCursor cursor(block);
    cursor.setBlockCharFormat(flat);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    // Merging, not replacing, keeps italics and links inside the heading.
    cursor.mergeCharFormat(flat);
  }
}

QString html(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown);
  apply(document);
  return document.toHtml();
}

}  // namespace kivo::flat_heading
