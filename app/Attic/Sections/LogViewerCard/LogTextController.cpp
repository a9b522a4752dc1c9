/*
 * Keeps a text document in step with a list of log lines while editing as little of it as it can.
 * Each update compares the new list with the one rendered last, then does nothing, appends, trims
 * the front and appends, or replaces everything. The rendered lines and their plain text are
 * recorded beside the document and have to match it, because trimming works out character
 * positions from them. An empty list shows a placeholder instead, and update tells the caller
 * whether to scroll to the end.
 */
#include "Attic/Sections/LogViewerCard/LogTextController.h"

#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "Models/DateFormatter.h"
#include "Theme/PaletteColors.h"

namespace kivo::attic {

namespace {

namespace palette = kivo::Color::Kivo;

const DynamicColor& levelColor(LogSeverity level) {
  switch (level) {
    case LogSeverity::debug:
      return palette::textTertiary;
    case LogSeverity::info:
      return palette::info;
    case LogSeverity::warn:
      return palette::accent;
    case LogSeverity::error:
      return palette::error;
  }
  return palette::textSecondary;
}

// Both ranges must hold at least `count` lines; callers compare the sizes first.
bool sameLines(QList<LogLine>::const_iterator a, QList<LogLine>::const_iterator b, qsizetype count) {
  return std::equal(a, a + count, b, [](const LogLine& x, const LogLine& y) { return x.isSameLine(y); });
}

// The first line of `old` that is the first line of `now`, when every line of `old` from there on is
// the line of `now` at the same distance; only its first occurrence is tried.
std::optional<qsizetype> overlapStartIndex(const QList<LogLine>& old, const QList<LogLine>& now) {
  if (now.isEmpty()) return std::nullopt;
  const auto it = std::find_if(old.begin(), old.end(), [&](const LogLine& l) { return l.isSameLine(now.first()); });
  if (it == old.end()) return std::nullopt;
  const qsizetype start = it - old.begin();
  // With old ids 0 to 749 and new ids 10 to 759, start is 10 and the overlap is 740 lines. All of
  // them are compared, because ids begin again at 0 after a replace and one equal line proves
  // little.
  const qsizetype overlap = old.size() - start;
  if (now.size() < overlap || !sameLines(it, now.begin(), overlap)) return std::nullopt;
  return start;
}

}  // namespace

QString LogTextController::displayTime(const QDateTime& time) {
  static const DateFormatter formatter = DateFormatter::withPattern(QStringLiteral("h:mm:ss a"));
  return formatter.format(time);
}

// Has to give the same text that appendLines writes for the line, including the two spaces after
// the time.
QString LogTextController::plainText(const LogLine& line) {
  if (line.parsed.timestamp && line.parsed.level)
    return displayTime(*line.parsed.timestamp) + QStringLiteral("  ") + line.parsed.message;
  return line.rawText;
}

void LogTextController::setDocument(QTextDocument* document) {
  document_ = document;
  // Without this the document would keep an undo step for the edits of a log that never stops
  // growing.
  if (document_) document_->setUndoRedoEnabled(false);
  // Makes the next update ask for a scroll even if its token equals the last one.
  madeView_ = false;
  lastAutoScrollToken_.clear();
  renderedLines_.clear();
  renderedPlainLines_.clear();
  isShowingPlaceholder_ = false;
  placeholderText_.clear();
}

void LogTextController::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  if (!document_) return;
  // Colours are stored in the inserted text's formats, so a theme change has to write the content
  // again. Before the first update there is nothing to write.
  if (isShowingPlaceholder_) replaceAllWithPlaceholder(placeholderText_);
  else if (!renderedLines_.isEmpty()) renderedPlainLines_ = replaceAllWithLines(renderedLines_);
}

bool LogTextController::update(const QList<LogLine>& lines, const QString& emptyStateMessage,
                               const QString& autoScrollToken) {
  // The token is not remembered here, so an update without a document does not use up a later
  // scroll.
  if (!document_) return false;
  applyRenderedContent(lines, emptyStateMessage);
  // True for the first update of a document and whenever the token differs from the one before.
  // The text is already up to date at this point, so the caller scrolls to the new end.
  const bool scroll = !madeView_ || autoScrollToken != lastAutoScrollToken_;
  madeView_ = true;
  lastAutoScrollToken_ = autoScrollToken;
  return scroll;
}

void LogTextController::applyRenderedContent(const QList<LogLine>& now, const QString& emptyStateMessage) {
  if (now.isEmpty()) {
    if (isShowingPlaceholder_ && placeholderText_ == emptyStateMessage) return;
    replaceAllWithPlaceholder(emptyStateMessage);
    renderedLines_.clear();
    renderedPlainLines_.clear();
    isShowingPlaceholder_ = true;
    placeholderText_ = emptyStateMessage;
    return;
  }
  // The placeholder is not a log line and has to be removed first; the append path would put the
  // lines behind it.
  if (isShowingPlaceholder_) {
    renderedPlainLines_ = replaceAllWithLines(now);
    renderedLines_ = now;
    isShowingPlaceholder_ = false;
    placeholderText_.clear();
    return;
  }
  // This is a reference to the member, so renderedLines_ may be assigned only after the last use
  // of `old`.
  const QList<LogLine>& old = renderedLines_;
  // Leaving the document untouched also leaves a reader's selection in place.
  if (now.size() == old.size() && sameLines(old.begin(), now.begin(), old.size())) return;
  // Every old line still leads the new list, so only the rest is added. An empty old list also
  // takes this path.
  if (now.size() >= old.size() && sameLines(old.begin(), now.begin(), old.size())) {
    renderedPlainLines_ += appendLines(now.begin() + old.size(), now.end());
  } else if (const auto start = overlapStartIndex(old, now)) {
    // Continuing the example of ids 0 to 749 becoming 10 to 759: 740 lines are kept, 10 are
    // trimmed from the front, and the new lines from index 740 on are appended.
    const qsizetype kept = old.size() - *start;
    // Trimming has to come before the removal below, because it measures the leading lines in
    // renderedPlainLines_. At least one old line is left, as `start` is an index into the old
    // list.
    trimLeadingLines(*start);
    renderedPlainLines_.remove(0, *start);
    renderedPlainLines_ += appendLines(now.begin() + kept, now.end());
  } else {
    // Nothing usable is shared, as can happen when the filter changes or the file is read again
    // from its start.
    renderedPlainLines_ = replaceAllWithLines(now);
  }
  renderedLines_ = now;
}

// Writes at the end of the document and returns the plain text of the lines written. The caller
// has to store that text, since neither record is changed here.
QStringList LogTextController::appendLines(QList<LogLine>::const_iterator from, QList<LogLine>::const_iterator to) {
  QStringList plain;
  if (from == to) return plain;
  QTextCursor cursor(document_);
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  QTextCharFormat format;
  const auto put = [&](const QString& text, const DynamicColor& color) {
    format.setForeground(color.resolve(dark_));
    cursor.insertText(text, format);
  };
  bool separate = !document_->isEmpty();
  for (auto it = from; it != to; ++it) {
    // The newline goes before a line and not after it, so the log does not end in a blank line. A
    // document just emptied by replaceAllWithLines gets none before its first line.
    if (separate) put(QStringLiteral("\n"), palette::textSecondary);
    separate = true;
    const LogLine& line = *it;
    if (line.parsed.timestamp && line.parsed.level) {
      const QString time = displayTime(*line.parsed.timestamp) + QStringLiteral("  ");
      put(time, palette::textTertiary);
      put(line.parsed.message, levelColor(*line.parsed.level));
      plain << time + line.parsed.message;
    } else {
      put(line.rawText, palette::textSecondary);
      plain << line.rawText;
    }
  }
  cursor.endEditBlock();
  return plain;
}

QStringList LogTextController::replaceAllWithLines(const QList<LogLine>& lines) {
  // One edit: the old content goes and the new lines are inserted in its place.
  QTextCursor cursor(document_);
  // The edit block inside appendLines nests in this one, so removal and insertion reach the layout
  // as one change and no empty state is shown between them.
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  cursor.removeSelectedText();
  QStringList plain = appendLines(lines.begin(), lines.end());
  cursor.endEditBlock();
  return plain;
}

void LogTextController::replaceAllWithPlaceholder(const QString& message) {
  QTextCursor cursor(document_);
  cursor.beginEditBlock();
  cursor.select(QTextCursor::Document);
  QTextCharFormat format;
  format.setForeground(palette::textSecondary.resolve(dark_));
  // Inserting over a selection replaces it, so the old content needs no separate removal. The
  // caller keeps the placeholder flag and text.
  cursor.insertText(message, format);
  cursor.endEditBlock();
}

void LogTextController::trimLeadingLines(qsizetype count) {
  if (count < 1 || count >= renderedPlainLines_.size()) return;
  // Trimming lines of 5 and 8 characters removes 5 + 8 + 2 = 15 positions. String sizes and cursor
  // positions both count UTF-16 units, so the sums agree.
  qsizetype length = count;  // one newline after each
  for (qsizetype i = 0; i < count; ++i) length += renderedPlainLines_[i].size();
  QTextCursor cursor(document_);
  cursor.setPosition(0);
  // The cap is the last valid cursor position; a position beyond it would be refused and nothing
  // would be selected.
  cursor.setPosition(std::min<qsizetype>(length, document_->characterCount() - 1), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

}  // namespace kivo::attic
