/*
 * Parses Markdown into a flat list of styled runs and draws them on a single line. setMarkdown
 * parses once and keeps the runs; relayout measures them uncut for the implicit size; paint cuts
 * them to the item's actual width on each repaint, so a resize needs no new parse. Measuring,
 * cutting and drawing take their fonts from runFont, which keeps their widths in agreement.
 */
#include "Timeline/MarkdownLine.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <tuple>

#include "Components/FlatHeadingStyle.h"

namespace kivo::timeline {

std::vector<TextRun> markdownRuns(const QString& markdown) {
  QTextDocument document;
  document.setMarkdown(markdown, QTextDocument::MarkdownDialectCommonMark);
  flat_heading::apply(document);
  std::vector<TextRun> runs;
  // Joins a run to the one before it when bold, italic and code all agree, so neighbouring pieces
  // of one style are measured and drawn as one text.
  const auto append = [&runs](TextRun run) {
    if (run.text.isEmpty()) return;
    const auto style = [](const TextRun& r) { return std::tuple(r.bold, r.italic, r.code); };
    if (!runs.empty() && style(runs.back()) == style(run))
      runs.back().text += run.text;
    else
      runs.push_back(std::move(run));
  };
  bool first = true;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    if (block.text().trimmed().isEmpty()) continue;
    // The joining space is plain, so two bold blocks "A" and "B" give three runs: bold, plain,
    // bold.
    if (!first) append({QStringLiteral(" ")});
    first = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat format = fragment.charFormat();
      QString text = fragment.text();
      // A hard break inside a block arrives as a line separator character, which would otherwise
      // end up in the one-line text.
      text.replace(QChar::LineSeparator, u' ').replace(u'\n', u' ');
      append({text, format.fontWeight() >= QFont::DemiBold, format.fontItalic(),
              format.fontFixedPitch() || format.fontFamilies().toStringList().contains(QStringLiteral("monospace"))});
    }
  }
  return runs;
}

QFont runFont(const TextRun& run, const QFont& base) {
  QFont font = base;
  if (run.bold) font.setWeight(QFont::Bold);
  font.setItalic(run.italic);
  if (run.code) {
    font.setFamily(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
  }
  return font;
}

// With a width of 100 and runs 60, 70 and 10 wide, the first is kept, the second is elided to the
// remaining 40 and the third is dropped, although it is short: text after the cut must not appear.
// A cut that leaves no text adds no run.
std::vector<TextRun> elideRuns(const std::vector<TextRun>& runs, const QFont& base, double width) {
  std::vector<TextRun> out;
  double used = 0;
  for (const TextRun& run : runs) {
    const QFontMetricsF metrics(runFont(run, base));
    const double runWidth = metrics.horizontalAdvance(run.text);
    if (used + runWidth <= width) {
      out.push_back(run);
      used += runWidth;
      continue;
    }
    TextRun cut = run;
    cut.text = metrics.elidedText(run.text, Qt::ElideRight, width - used);
    if (!cut.text.isEmpty()) out.push_back(std::move(cut));
    break;
  }
  return out;
}

MarkdownLine::MarkdownLine(QQuickItem* parent) : QQuickPaintedItem(parent) { relayout(); }

void MarkdownLine::setMarkdown(const QString& markdown) {
  if (markdown == markdown_) return;
  markdown_ = markdown;
  runs_ = markdownRuns(markdown_);
  relayout();
}

// Colour has no effect on size, so a repaint is enough.
void MarkdownLine::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
  emit changed();
}

// The runs hold styles, not fonts, so a new font needs measuring again but no parsing.
void MarkdownLine::setFont(const QFont& font) {
  if (font == font_) return;
  font_ = font;
  relayout();
}

QString MarkdownLine::plainText() const {
  QString text;
  for (const TextRun& run : runs_) text += run.text;
  return text;
}

void MarkdownLine::relayout() {
  const QFontMetricsF metrics(font_);
  // The height comes from the base font alone, so an empty text still takes up one line.
  setImplicitHeight(std::ceil(metrics.height()));
  double width = 0;
  for (const TextRun& run : runs_) width += QFontMetricsF(runFont(run, font_)).horizontalAdvance(run.text);
  setImplicitWidth(std::ceil(width));
  update();
  emit changed();
}

void MarkdownLine::paint(QPainter* painter) {
  painter->setPen(color_);
  // All runs share the base font's baseline, so code in another family does not sit higher or
  // lower than its neighbours.
  const double baseline = QFontMetricsF(font_).ascent();
  double x = 0;
  for (const TextRun& run : elideRuns(runs_, font_, width())) {
    const QFont font = runFont(run, font_);
    painter->setFont(font);
    painter->drawText(QPointF(x, baseline), run.text);
    x += QFontMetricsF(font).horizontalAdvance(run.text);
  }
}

}  // namespace kivo::timeline
