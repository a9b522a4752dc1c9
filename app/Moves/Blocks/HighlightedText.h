#pragma once
// The highlights of a snippet's or an excerpt's text: each `TextHighlight` names a part of the
// content (a text to find, a line, a run of lines, or two character offsets) and a style; this
// resolves them to ranges, lays them over each other and turns the result into coloured runs and
// rich text. Records that cannot be resolved lose their highlight and leave a diagnostic line.
#include <QColor>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <vector>

#include "Models/BlockValues.h"

namespace kivo::blocks {

// The colour styles, by the style name they are read from.
enum class HighlightStyle { standard, warning, error, code, search };
// "warning", "error", "code", "search" exactly; anything else (or none) is the standard style.
HighlightStyle highlightStyle(const std::optional<std::string>& name);
// Background and foreground of a style in one appearance.
QColor highlightBackground(HighlightStyle style, bool dark);
QColor highlightForeground(HighlightStyle style, bool dark);

// A stretch of the content in code units, start inclusive, end exclusive.
struct TextRange {
  qsizetype start = 0;
  qsizetype end = 0;
  bool operator==(const TextRange&) const = default;
};

// What one record comes to: a range with the record's style, or nothing (with the diagnostic line
// when the record names something that is not there).
struct Resolution {
  std::optional<TextRange> range;
  std::optional<std::string> style;
  QString diagnostic;
};

// One record resolved against `content`. The first present field decides: `match`, `line`,
// `startLine`, then `start` with `end`. Offsets count characters (grapheme clusters); lines are
// numbered from `baseLineNumber` (1 when absent) and cut at the code units the line split counted.
Resolution resolveHighlight(const TextHighlight& highlight, QStringView content, std::optional<int64_t> baseLineNumber);

// A stretch of the content painted in one style.
struct ColourRun {
  TextRange range;
  HighlightStyle style;
  bool operator==(const ColourRun&) const = default;
};

// The whole text's highlighting: the painted runs in text order (unpainted text has none) and the
// diagnostic lines of the records that failed, in list order. Where highlights overlap, the one
// that starts first shows; of two that start together, the later in the list.
struct Highlighting {
  std::vector<ColourRun> runs;
  QStringList diagnostics;
};
Highlighting highlight(QStringView content, const std::vector<TextHighlight>& highlights,
                       std::optional<int64_t> baseLineNumber);

// The content as rich text with the runs' colours. Every line separator (a CR LF pair as one)
// breaks the line; `wrap` lets long lines wrap, otherwise they stay whole. Text outside the runs
// gets no colour of its own. `lineSpacing` adds that many pixels between lines.
QString highlightedRichText(QStringView content, const std::vector<ColourRun>& runs, bool dark, bool wrap,
                            int lineSpacing = 0);

}  // namespace kivo::blocks
