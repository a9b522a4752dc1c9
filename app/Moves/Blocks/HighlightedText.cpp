/*
 * Turns highlight requests into coloured runs over a text and renders them as rich text.
 * highlight() resolves each request to a UTF-16 range or a diagnostic, paints the ranges into an
 * array with one slot per code unit, and reads the runs back from it, which settles overlaps.
 * highlightedRichText() must get the same content and runs that are sorted and disjoint, as
 * highlight() returns them. Both a line's text and a character's extent come from the shared text
 * rules, so ranges do not cut a character counted there unless a line separator does.
 */
#include "Moves/Blocks/HighlightedText.h"

#include <algorithm>

#include "Moves/Blocks/BlockText.h"

namespace kivo::blocks {

// Names are matched exactly; a missing or unknown one falls back to the standard style without a
// diagnostic.
HighlightStyle highlightStyle(const std::optional<std::string>& name) {
  if (!name) {
    return HighlightStyle::standard;
  }
  if (*name == "warning") {
    return HighlightStyle::warning;
  }
  if (*name == "error") {
    return HighlightStyle::error;
  }
  if (*name == "code") {
    return HighlightStyle::code;
  }
  if (*name == "search") {
    return HighlightStyle::search;
  }
  return HighlightStyle::standard;
}

namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

// Warning, code and standard share the accent and differ by opacity alone: 0.3, 0.2 and 0.25.
QColor highlightBackground(HighlightStyle style, bool dark) {
  namespace palette = Color::Kivo;
  switch (style) {
    case HighlightStyle::warning:
      return withAlpha(palette::accent.resolve(dark), 0.3);
    case HighlightStyle::error:
      return withAlpha(palette::error.resolve(dark), 0.3);
    case HighlightStyle::code:
      return withAlpha(palette::accent.resolve(dark), 0.2);
    case HighlightStyle::search:
      return withAlpha(colors::yellow.resolve(dark), 0.4);
    case HighlightStyle::standard:
      break;
  }
  return withAlpha(palette::accent.resolve(dark), 0.25);
}

// Code, search and standard keep the primary text colour, so their background alone marks them.
QColor highlightForeground(HighlightStyle style, bool dark) {
  switch (style) {
    case HighlightStyle::warning:
      return Color::Kivo::accent.resolve(dark);
    case HighlightStyle::error:
      return Color::Kivo::error.resolve(dark);
    default:
      return Color::Kivo::textPrimary.resolve(dark);
  }
}

namespace {

const QString kTag = QStringLiteral("[HighlightedText] ");

// The first place where `match` occurs in `content`, character by character on canonical
// decompositions, so composed and decomposed forms of a letter find each other.
std::optional<TextRange> findMatch(QStringView content, const QString& match) {
  const QString wanted = nfd(match);
  // These positions index the decomposed `wanted`, while `bounds` below indexes the original
  // content, so the returned range fits the caller's text even where the two forms differ in
  // length.
  const std::vector<qsizetype> wantedBounds = characterBoundaries(wanted);
  const size_t wantedCount = wantedBounds.size() - 1;
  // An empty match is reported as not found rather than matching everywhere.
  if (wantedCount == 0) {
    return std::nullopt;
  }
  const std::vector<qsizetype> bounds = characterBoundaries(content);
  const size_t count = bounds.size() - 1;
  if (wantedCount > count) {
    return std::nullopt;
  }
  std::vector<QString> chars(count);
  for (size_t i = 0; i < count; ++i) {
    // Each character is decomposed on its own, which keeps chars[i] paired with bounds[i].
    chars[i] = nfd(content.mid(bounds[i], bounds[i + 1] - bounds[i]));
  }
  for (size_t at = 0; at + wantedCount <= count; ++at) {
    size_t k = 0;
    // Whole characters are compared, so "e" does not match the first half of "e" plus U+0301.
    // Searching "x" and U+00E9 for that pair matches at character 1 and returns {1, 2}, one unit
    // long although the match has two.
    while (k < wantedCount && chars[at + k] == QStringView(wanted).mid(wantedBounds[k], wantedBounds[k + 1] - wantedBounds[k])) {
      ++k;
    }
    if (k == wantedCount) {
      return TextRange{bounds[at], bounds[at + wantedCount]};
    }
  }
  return std::nullopt;
}

Resolution forLines(QStringView content, int64_t start, int64_t end, std::optional<int64_t> base,
                    const std::optional<std::string>& style) {
  int64_t firstIndex = 0;
  int64_t lastIndex = 0;
  const int64_t from = base.value_or(1);
  // Line numbers may be any 64-bit value, and plain signed subtraction would be undefined on
  // overflow. If the first one overflows the second is skipped, leaving lastIndex at 0, so
  // `overflow` must be tested before the indexes count.
  const bool overflow = __builtin_sub_overflow(start, from, &firstIndex) || __builtin_sub_overflow(end, from, &lastIndex);
  const std::vector<LineSpan> lines = splitLines(content);
  // Passing all four tests means 0 <= firstIndex <= lastIndex < lines.size(), which the casts and
  // lookups below rely on.
  if (overflow || firstIndex < 0 || lastIndex >= static_cast<int64_t>(lines.size()) || lastIndex < firstIndex) {
    return {std::nullopt, style, kTag + QStringLiteral("Line range out of bounds: %1-%2").arg(start).arg(end)};
  }
  const LineSpan& last = lines[static_cast<size_t>(lastIndex)];
  return {TextRange{lines[static_cast<size_t>(firstIndex)].start, last.start + last.length}, style, {}};
}

}  // namespace

// The first form present decides, in the order match, line, startLine, start with end. A match
// that is not found ends there with a diagnostic and does not fall back to the line fields.
Resolution resolveHighlight(const TextHighlight& h, QStringView content, std::optional<int64_t> baseLineNumber) {
  if (h.match) {
    const QString match = QString::fromStdString(*h.match);
    if (auto range = findMatch(content, match)) {
      return {range, h.style, {}};
    }
    return {std::nullopt, h.style, kTag + QStringLiteral("Match not found: \"%1\"").arg(match)};
  }
  if (h.line) {
    return forLines(content, *h.line, *h.line, baseLineNumber, h.style);
  }
  if (h.startLine) {
    return forLines(content, *h.startLine, h.endLine.value_or(*h.startLine), baseLineNumber, h.style);
  }
  if (h.start && h.end) {
    const std::vector<qsizetype> bounds = characterBoundaries(content);
    const auto count = static_cast<int64_t>(bounds.size() - 1);
    // Offsets count user-perceived characters and `end` is exclusive. `bounds` has count + 1
    // entries, so an end equal to count is a valid index. With bounds 0, 2, 3 the request 1-2
    // gives {2, 3}.
    if (*h.start >= 0 && *h.end <= count && *h.start < *h.end) {
      return {TextRange{bounds[static_cast<size_t>(*h.start)], bounds[static_cast<size_t>(*h.end)]}, h.style, {}};
    }
    return {std::nullopt, h.style, kTag + QStringLiteral("Invalid character range: %1-%2").arg(*h.start).arg(*h.end)};
  }
  // A request without a usable form, such as a start without an end, is skipped silently.
  return {std::nullopt, h.style, {}};
}

Highlighting highlight(QStringView content, const std::vector<TextHighlight>& highlights,
                       std::optional<int64_t> baseLineNumber) {
  Highlighting out;
  std::vector<ColourRun> pairs;
  for (const TextHighlight& h : highlights) {
    Resolution r = resolveHighlight(h, content, baseLineNumber);
    if (!r.diagnostic.isEmpty()) {
      out.diagnostics << r.diagnostic;
    }
    if (r.range) {
      pairs.push_back({*r.range, highlightStyle(r.style)});
    }
  }
  // Diagnostics gathered so far are still returned.
  if (pairs.empty()) {
    return out;
  }
  // Painted latest start first, so the earlier starts paint over them.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const ColourRun& a, const ColourRun& b) { return a.range.start > b.range.start; });
  constexpr int kUnpainted = -1;
  std::vector<int> painted(static_cast<size_t>(content.size()), kUnpainted);
  // The stable sort keeps equal starts in request order, so the later request wins there. With
  // warning on 0-4 and search on 2-6, search is painted first and warning over it, leaving runs
  // 0-4 and 4-6.
  for (const ColourRun& pair : pairs) {
    std::fill(painted.begin() + pair.range.start, painted.begin() + pair.range.end, static_cast<int>(pair.style));
  }
  for (qsizetype i = 0; i < content.size();) {
    const int style = painted[static_cast<size_t>(i)];
    // Each run extends as far as the style stays the same, so touching or overlapping ranges of
    // one style merge. `j` starts past `i`, which guarantees progress.
    qsizetype j = i + 1;
    while (j < content.size() && painted[static_cast<size_t>(j)] == style) {
      ++j;
    }
    if (style != kUnpainted) {
      out.runs.push_back({{i, j}, static_cast<HighlightStyle>(style)});
    }
    i = j;
  }
  return out;
}

namespace {

// The #AARRGGBB form keeps the opacity that the backgrounds depend on; the default name() would
// drop it.
QString cssColour(const QColor& c) { return c.name(QColor::HexArgb); }

// `text` escaped for rich text, each line break as one break (a CR LF pair too, even when a run
// boundary falls between its halves).
void appendEscaped(QString& html, QStringView content, qsizetype from, qsizetype to) {
  for (qsizetype i = from; i < to; ++i) {
    const QChar c = content[i];
    // The CR is dropped and the LF writes the break, whereas splitLines counts the pair as two
    // separators.
    if (c == u'\r' && i + 1 < content.size() && content[i + 1] == u'\n') {
      continue;
    }
    if (isLineSeparator(c)) {
      html += QStringLiteral("<br/>");
    } else if (c == u'<') {
      html += QStringLiteral("&lt;");
    } else if (c == u'>') {
      html += QStringLiteral("&gt;");
    } else if (c == u'&') {
      html += QStringLiteral("&amp;");
    } else if (c == u'"') {
      html += QStringLiteral("&quot;");
    } else {
      html += c;
    }
  }
}

}  // namespace

QString highlightedRichText(QStringView content, const std::vector<ColourRun>& runs, bool dark, bool wrap,
                            int lineSpacing) {
  QString html = QStringLiteral("<div style=\"white-space:%1;").arg(wrap ? u"pre-wrap" : u"pre");
  // A spacing of 0 or less leaves the normal line height. Otherwise line-distance makes Qt add the
  // pixels between lines instead of fixing the height.
  if (lineSpacing > 0) {
    html += QStringLiteral(" line-height:%1px; -qt-line-height-type:line-distance;").arg(lineSpacing);
  }
  html += QStringLiteral("\">");
  qsizetype at = 0;
  for (const ColourRun& run : runs) {
    // Writes the unhighlighted text between the previous run and this one; `at` marks how far the
    // content has been written.
    appendEscaped(html, content, at, run.range.start);
    html += QStringLiteral("<span style=\"background-color:%1; color:%2\">")
                .arg(cssColour(highlightBackground(run.style, dark)), cssColour(highlightForeground(run.style, dark)));
    appendEscaped(html, content, run.range.start, run.range.end);
    html += QStringLiteral("</span>");
    at = run.range.end;
  }
  // Writes what follows the last run, or the whole content when there are no runs.
  appendEscaped(html, content, at, content.size());
  html += QStringLiteral("</div>");
  return html;
}

}  // namespace kivo::blocks
