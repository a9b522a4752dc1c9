#include <QRegularExpression>
#include <QTextDocument>
#include <algorithm>
#include <gtest/gtest.h>

#include "Components/MarkdownRichText.h"

namespace kivo::markdown_rich_text {
namespace {

// A paragraph as the renderer opens it: no space above the first block, 10 above later ones.
QString paragraph(const QString& body, bool first = true) {
  return QStringLiteral("<p style=\"margin-top:%1px; margin-bottom:0px;\">%2</p>").arg(first ? 0 : 10).arg(body);
}

TEST(MarkdownRichText, LinksByScheme) {
  const std::pair<const char*, const char*> cases[] = {
      {"[a](https://x.org/p?q=1&r=2)", "<a href=\"https://x.org/p?q=1&amp;r=2\">a</a>"},
      {"[a](HTTP://Example.ORG)", "<a href=\"http://example.org\">a</a>"},
      {"<https://x.org/a>", "<a href=\"https://x.org/a\">https://x.org/a</a>"},
      {"[a](<http://x.org/a\"b>)", "<a href=\"http://x.org/a%22b\">a</a>"},
      {"[a](javascript:alert(1))", "a"},
      {"[a](mailto:me@x.org)", "a"},
      {"<mailto:me@x.org>", "mailto:me@x.org"},
      {"[a](/relative/path)", "a"},
      {"[a](x.org)", "a"},
      {"[a](file:///etc/passwd)", "a"},
      {"[a](http:///no-host)", "a"},
      {"[a](kivo://content/x)", "a"},
      {"www.x.org and https://x.org", "www.x.org and https://x.org"},  // no bare-word links
  };
  for (const auto& [markdown, body] : cases) {
    SCOPED_TRACE(markdown);
    EXPECT_EQ(render(QString::fromUtf8(markdown)), paragraph(QString::fromUtf8(body)));
  }
}

TEST(MarkdownRichText, EscapedTextImagesAndRawHtml) {
  const std::pair<const char*, const char*> cases[] = {
      {"![alt *text*](https://x.org/i.png)", "alt text"},
      {"<b>raw</b> & <img src=\"https://x.org/i.png\">", "&lt;b&gt;raw&lt;/b&gt; &amp; &lt;img src=&quot;https://x.org/i.png&quot;&gt;"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"`<x>` **b** *i*", "<code><span style=\"font-family:'DejaVu Sans Mono'\">&lt;x&gt;</span></code> <b>b</b> <i>i</i>"},
      {"&lt;&#65;&#x1F600;&copy;&#0;", "&lt;A\xf0\x9f\x98\x80&copy;\xef\xbf\xbd"},
      {"~~no~~ | a |", "~~no~~ | a |"},
      {"line\nnext  \nbreak", "line next<br/>break"},
  };
  for (const auto& [markdown, body] : cases) {
    SCOPED_TRACE(markdown);
    const QString html = render(QString::fromUtf8(markdown));
    EXPECT_EQ(html, paragraph(QString::fromUtf8(body)));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
  }
}

// A word whose underscores wrap it as a code name's is that word, written without backticks too;
// emphasis written as such still is emphasis, and code and links are as written.
TEST(MarkdownRichText, ACodeNameWrittenPlainIsNoEmphasis) {
  const std::pair<const char*, const char*> cases[] = {
      {"add __all__", "add __all__"},
      {"edit __init__.py and self.__dict__, then __main__!", "edit __init__.py and self.__dict__, then __main__!"},
      {"`__all__` and __all__", "<code><span style=\"font-family:'DejaVu Sans Mono'\">__all__</span></code> and __all__"},
      {"**bold** and _it_ and __strong words__", "<b>bold</b> and <i>it</i> and <b>strong words</b>"},
      {"snake_case_name and __", "snake_case_name and __"},
      {"<https://x.org/__init__>", "<a href=\"https://x.org/__init__\">https://x.org/__init__</a>"},
      {"[__all__](https://x.org/__all__)", "<a href=\"https://x.org/__all__\">__all__</a>"},
  };
  for (const auto& [markdown, body] : cases) {
    SCOPED_TRACE(markdown);
    EXPECT_EQ(render(QString::fromUtf8(markdown)), paragraph(QString::fromUtf8(body)));
  }
  EXPECT_EQ(render(QStringLiteral("```\n__x__ \\_\n```")),
            QStringLiteral("<pre style=\"margin-top:0px; margin-bottom:0px;\"><span style=\"font-family:'DejaVu Sans Mono'\">__x__ \\_\n</span></pre>"));
  // The link's text is read as shown, to tell whether it shows another address than it opens.
  EXPECT_EQ(linkTexts(QStringLiteral("[__all__](https://x.org/a)"), QUrl("https://x.org/a")), QStringList{"__all__"});
}

TEST(MarkdownRichText, Blocks) {
  EXPECT_EQ(render(QStringLiteral("# Title\n\nBody")),
            paragraph(QStringLiteral("<b>Title</b>")) + paragraph(QStringLiteral("Body"), false));
  EXPECT_EQ(render(QStringLiteral("```\n<a>\n  b\n```")),
            QStringLiteral("<pre style=\"margin-top:0px; margin-bottom:0px;\"><span style=\"font-family:'DejaVu Sans Mono'\">&lt;a&gt;\n  b\n</span></pre>"));
  EXPECT_EQ(render(QStringLiteral("3. x\n4. y")),
            QStringLiteral("<ol style=\"margin-top:0px; margin-bottom:0px;\" start=\"3\"><li style=\"\">x</li>"
                           "<li style=\"\">y</li></ol>"));
  EXPECT_EQ(render(QString()), QString());
  EXPECT_EQ(render(QStringLiteral("<https://x.org>"), {.linkColor = QStringLiteral("#A0B0C0")}),
            paragraph(QStringLiteral("<a style=\"color:#a0b0c0\" href=\"https://x.org\">https://x.org</a>")));
  EXPECT_EQ(render(QStringLiteral("<https://x.org>"), {.linkColor = QStringLiteral("red;x")}),
            paragraph(QStringLiteral("<a href=\"https://x.org\">https://x.org</a>")));
  EXPECT_TRUE(render(QStringLiteral("a"), {.lineSpacing = 6})
                  .contains(QStringLiteral("line-height:6px; -qt-line-height-type:line-distance;")));
}

// The deepest quotes and lists go inside one another in `html`.
int nestingOf(const QString& html) {
  static const QRegularExpression tag(QStringLiteral("<(/?)(blockquote|ul|ol)[ >]"));
  int depth = 0, deepest = 0;
  for (auto it = tag.globalMatch(html); it.hasNext();) {
    depth += it.next().captured(1).isEmpty() ? 1 : -1;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(depth, 0) << "every one opened is closed";
  return deepest;
}

// Nesting beyond the bound is flattened, the text kept: the layout of a message of 20,000 nested
// quotes (20 KB) no longer grows with the square of its depth.
TEST(MarkdownRichText, NestingIsBoundedAndTheTextKept) {
  const struct {
    const char* name;
    QString markdown;
    int nesting;
    QString text;  // as Qt reads the rendered text back
  } cases[] = {
      {"three quotes", QStringLiteral("> > > three"), 3, QStringLiteral("three")},
      {"quotes to the bound", QStringLiteral("> ").repeated(kMaxNesting) + "at", kMaxNesting, QStringLiteral("at")},
      {"20,000 quotes", QStringLiteral(">").repeated(20000) + " deep\n\nafter", kMaxNesting, QStringLiteral("deep\nafter")},
      {"2,000 lists", QStringLiteral("- ").repeated(2000) + "item", kMaxNesting, QStringLiteral("item")},
      {"quotes and lists", QStringLiteral("> 1. ").repeated(1000) + "mixed", kMaxNesting, QStringLiteral("mixed")},
      {"a deep list's items", QStringLiteral("> ").repeated(kMaxNesting) + "- one\n" + QStringLiteral("> ").repeated(kMaxNesting) + "- two",
       kMaxNesting, QStringLiteral("one\ntwo")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString html = render(c.markdown);
    EXPECT_EQ(nestingOf(html), c.nesting);
    QTextDocument document;
    document.setHtml(html);
    EXPECT_EQ(document.toPlainText().trimmed(), c.text);
  }
}

// What a reader sees: the rich text read back by Qt keeps the words, the link and no image.
TEST(MarkdownRichText, ReadsBackAsTheText) {
  QTextDocument document;
  document.setHtml(render(QStringLiteral("# Head\n\nSee [the docs](https://x.org) and ![pic](p.png).\n\n- one\n- two")));
  EXPECT_EQ(document.toPlainText(), QStringLiteral("Head\nSee the docs and pic.\none\ntwo"));
  EXPECT_TRUE(document.toHtml().contains(QStringLiteral("href=\"https://x.org\"")));
  EXPECT_FALSE(document.toHtml().contains(QStringLiteral("<img")));
}

}  // namespace
}  // namespace kivo::markdown_rich_text
