#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <gtest/gtest.h>

#include "Components/FlatHeadingStyle.h"

namespace {

struct Line {
  qreal height;
  bool bold;
};

// The first line of block `index` of `html` as a Text item lays it out.
Line lineOf(const QString& html, int index) {
  QTextDocument document;
  document.setHtml(html);
  document.setTextWidth(800);
  document.size();  // lays the document out
  const QTextBlock block = document.findBlockByNumber(index);
  const QTextLayout* layout = block.layout();
  EXPECT_GT(layout->lineCount(), 0);
  if (layout->lineCount() == 0) return {0, false};
  return {layout->lineAt(0).height(), block.begin().fragment().charFormat().font().bold()};
}

TEST(FlatHeading, HeadingsKeepTheBodySizeInBold) {
  for (const char* markdown : {"# Title\n\nbody text", "### Title\n\nbody text"}) {
    SCOPED_TRACE(markdown);
    const QString html = kivo::flat_heading::html(QString::fromUtf8(markdown));
    const Line heading = lineOf(html, 0);
    const Line body = lineOf(html, 1);
    EXPECT_TRUE(heading.bold);
    EXPECT_FALSE(body.bold);
    EXPECT_NEAR(heading.height, body.height, 1.0);
  }
  // Plain Markdown would have enlarged the heading: the comparison above is not trivially true.
  QTextDocument plain;
  plain.setMarkdown(QStringLiteral("# Title\n\nbody text"));
  EXPECT_GT(lineOf(plain.toHtml(), 0).height, lineOf(plain.toHtml(), 1).height + 2);
}

}  // namespace
