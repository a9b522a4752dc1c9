/*
 * Holds the small decisions behind the blocks' views: icons, line labels, copied text, diff counts
 * and how a recorded answer combines with a block's default. They are functions of their arguments
 * and keep no state. An optional `recorded` means the user's answer, and none means there is no
 * answer yet, which is when defaults apply.
 */
#include "Moves/Blocks/BlockRules.h"

#include <QCoreApplication>
#include <QSet>

#include "Moves/Blocks/BlockText.h"

namespace kivo::blocks {

QString fileIcon(QStringView path) {
  // Lower-cased because the table is compared exactly: "RS" must find the "rs" entry. An extension
  // not in the table gets the plain "doc".
  const QString extension = pathExtension(path).toLower();
  struct Entry {
    QStringView extension;
    const char* symbol;
  };
  static constexpr Entry kTable[] = {
      {u"swift", "swift"},
      {u"rs", "gearshape.2"},
      {u"py", "chevron.left.forwardslash.chevron.right"},
      {u"ts", "j.square"},
      {u"tsx", "j.square"},
      {u"js", "j.square"},
      {u"jsx", "j.square"},
      {u"cpp", "c.square"},
      {u"c", "c.square"},
      {u"h", "c.square"},
      {u"hpp", "c.square"},
      {u"md", "doc.text"},
      {u"txt", "doc.text"},
      {u"json", "doc.badge.gearshape"},
      {u"yaml", "doc.badge.gearshape"},
      {u"yml", "doc.badge.gearshape"},
      {u"toml", "doc.badge.gearshape"},
  };
  for (const Entry& e : kTable) {
    if (e.extension == extension) {
      return QString::fromLatin1(e.symbol);
    }
  }
  return QStringLiteral("doc");
}

std::optional<QString> lineRangeLabel(std::optional<int64_t> startLine, std::optional<int64_t> endLine) {
  if (!startLine) {
    return std::nullopt;
  }
  // Start 12 alone, or with end 12, gives "L12"; with end 20 it gives "L12-20". An end without a
  // start has been refused above.
  if (!endLine || *endLine == *startLine) {
    return QStringLiteral("L%1").arg(*startLine);
  }
  return QStringLiteral("L%1-%2").arg(*startLine).arg(*endLine);
}

QStringList gutterNumbers(QStringView content, int64_t startLine) {
  QStringList numbers;
  const auto lines = static_cast<int64_t>(splitLines(content).size());
  numbers.reserve(static_cast<qsizetype>(lines));
  for (int64_t i = 0; i < lines; ++i) {
    int64_t number = 0;
    // One entry is added per line even when the sum overflows, so the gutter stays aligned with
    // the content; such a line gets a blank number.
    numbers << (__builtin_add_overflow(startLine, i, &number) ? QString() : QString::number(number));
  }
  return numbers;
}

QString excerptCopyText(const QString& content, const QString& source) {
  return u'"' + content + QStringLiteral("\"\n\u2014 ") + source;
}

namespace {
QSet<QString> distinctLines(QStringView text) {
  QSet<QString> lines;
  for (const LineSpan& line : splitLines(text)) {
    // Normalised so that an accented letter counts as the same text whether composed or not.
    lines.insert(nfc(text.mid(line.start, line.length)));
  }
  return lines;
}

qsizetype missingFrom(const QSet<QString>& lines, const QSet<QString>& other) {
  qsizetype missing = 0;
  for (const QString& line : lines) {
    missing += other.contains(line) ? 0 : 1;
  }
  return missing;
}
}  // namespace

DiffCounts diffCounts(QStringView before, QStringView after) {
  const QSet<QString> old = distinctLines(before);
  const QSet<QString> now = distinctLines(after);
  // Lines only in `after` come first, then lines only in `before`. From a, b, b to b, c the sets
  // are {a, b} and {b, c}, giving 1 and 1; repeated or moved lines count for nothing.
  return {missingFrom(now, old), missingFrom(old, now)};
}

namespace answers {

std::optional<QString> choiceDefault(const std::optional<QString>& recorded, const QStringList& options,
                                     std::optional<int64_t> defaultOption) {
  // The range test must precede the indexing below: with three options, 2 gives the last one and 3
  // gives none.
  if (recorded || !defaultOption || *defaultOption < 0 || *defaultOption >= options.size()) {
    return std::nullopt;
  }
  return options[static_cast<qsizetype>(*defaultOption)];
}

bool isChosen(const std::optional<QString>& recorded, const QString& option) { return recorded && *recorded == option; }

bool toggleIsOn(const std::optional<QString>& recorded, bool defaultValue) {
  // Only the exact text "true", as toggleText writes it, reads as on; any other recorded text is
  // off, whatever the default.
  return recorded ? *recorded == u"true" : defaultValue;
}

QString toggleText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString freeformText(const std::optional<QString>& recorded) { return recorded.value_or(QString()); }

QString freeformPrompt(const std::optional<QString>& placeholder) {
  // An empty placeholder is still a placeholder and is shown as such; the translated prompt stands
  // in only for none.
  return placeholder ? *placeholder : QCoreApplication::translate("FreeformBlockView", "Enter your response...");
}

}  // namespace answers

}  // namespace kivo::blocks
