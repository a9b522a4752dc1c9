#pragma once
// A Markdown text on one line, cut at the tail with an ellipsis. Qt's Text item cannot elide rich
// text, so this item lays the text runs out itself: emphasis and code keep their fonts, headings are
// bold at the body's size, links are plain text (a one-line preview is not a place to click).
#include <QColor>
#include <QFont>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <vector>

namespace kivo::timeline {

struct TextRun {
  QString text;
  bool bold = false;
  bool italic = false;
  bool code = false;
  bool operator==(const TextRun&) const = default;
};

// The runs of a Markdown text (CommonMark, no extensions), its blocks and line breaks joined by
// single spaces.
std::vector<TextRun> markdownRuns(const QString& markdown);
// The font of a run over the base font.
QFont runFont(const TextRun& run, const QFont& base);
// The runs that fit in `width`: the first one that does not fit is cut and ends with an ellipsis,
// the rest dropped.
std::vector<TextRun> elideRuns(const std::vector<TextRun>& runs, const QFont& base, double width);

class MarkdownLine : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY changed)
  // The whole text as plain characters, as it would read uncut.
  Q_PROPERTY(QString plainText READ plainText NOTIFY changed)

 public:
  explicit MarkdownLine(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString markdown() const { return markdown_; }
  void setMarkdown(const QString& markdown);
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  QFont font() const { return font_; }
  void setFont(const QFont& font);
  QString plainText() const;

 signals:
  void changed();

 private:
  void relayout();

  QString markdown_;
  QColor color_ = Qt::black;
  QFont font_;
  std::vector<TextRun> runs_;
};

}  // namespace kivo::timeline
