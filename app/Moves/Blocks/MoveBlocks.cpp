/*
 * Adapts loosely typed QML values to the typed block helpers and back. Arguments pass through
 * optionalInteger, optionalText or highlightsFrom, which turn undefined, null and unusable numbers
 * into empty optionals; the helpers then see one form of "absent". Optional text results return
 * through orUndefined. No method keeps state between calls, so a view has to call again when an
 * input such as the appearance changes.
 */
#include "Moves/Blocks/MoveBlocks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <cmath>

#include "Moves/Blocks/BlockRules.h"
#include "Moves/Blocks/BlockText.h"
#include "Moves/Blocks/HighlightedText.h"
#include "Services/Glue/Core/GlueService.h"

namespace kivo::blocks {

// Dispatches on the stored type instead of letting QVariant convert, because a conversion would
// round 2.5 or turn a boolean into a number. Here 3.0 gives 3, while 2.5, "3.0" and true all give
// none.
std::optional<int64_t> optionalInteger(const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    return std::nullopt;
  }
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long:
      return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
      const qulonglong v = value.toULongLong();
      // Larger unsigned values would turn negative in the cast, so they count as absent.
      return v <= static_cast<qulonglong>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(v)) : std::nullopt;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // 2^63 itself is out of range: the largest double below it is the last one that fits.
      if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return static_cast<int64_t>(d);
      }
      return std::nullopt;
    }
    case QMetaType::QString: {
      bool ok = false;
      const qlonglong v = value.toString().toLongLong(&ok);
      return ok ? std::optional<int64_t>(v) : std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

// An empty text is still a value here, so callers can tell "answered with nothing" from "not
// answered".
std::optional<QString> optionalText(const QVariant& value) {
  if (!value.isValid() || value.isNull()) {
    return std::nullopt;
  }
  return value.toString();
}

namespace {
// Presence of the camel-case key decides, not its value: with startLine null and start_line 4, the
// result is null and the record has no start line.
QVariant field(const QVariantMap& map, const char* camel, const char* snake) {
  const auto it = map.constFind(QLatin1String(camel));
  return it != map.cend() ? *it : map.value(QLatin1String(snake));
}

// The records hold UTF-8, so lengths differ from the QString's: "é" is one code unit but two
// bytes.
std::optional<std::string> optionalUtf8(const QVariant& value) {
  const auto text = optionalText(value);
  return text ? std::optional<std::string>(text->toStdString()) : std::nullopt;
}

QVariant orUndefined(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }
}  // namespace

// Keeps list order, which decides between highlights that start together. An item that is no
// object still adds a record, with every field empty; a value that is no list gives no records.
std::vector<TextHighlight> highlightsFrom(const QVariant& list) {
  std::vector<TextHighlight> out;
  for (const QVariant& item : list.toList()) {
    const QVariantMap map = item.toMap();
    TextHighlight h;
    h.start = optionalInteger(map.value(QStringLiteral("start")));
    h.end = optionalInteger(map.value(QStringLiteral("end")));
    h.match = optionalUtf8(map.value(QStringLiteral("match")));
    h.line = optionalInteger(map.value(QStringLiteral("line")));
    h.startLine = optionalInteger(field(map, "startLine", "start_line"));
    h.endLine = optionalInteger(field(map, "endLine", "end_line"));
    h.style = optionalUtf8(map.value(QStringLiteral("style")));
    out.push_back(std::move(h));
  }
  return out;
}

QString MoveBlocks::fileName(const QString& path) const { return lastPathComponent(path); }
QString MoveBlocks::folder(const QString& path) const { return deletingLastPathComponent(path); }
QString MoveBlocks::fileIcon(const QString& path) const { return blocks::fileIcon(path); }

QVariant MoveBlocks::lineRange(const QVariant& startLine, const QVariant& endLine) const {
  return orUndefined(lineRangeLabel(optionalInteger(startLine), optionalInteger(endLine)));
}

QStringList MoveBlocks::lineNumbers(const QString& content, const QVariant& startLine) const {
  const auto start = optionalInteger(startLine);
  return start ? gutterNumbers(content, *start) : QStringList();
}

QString MoveBlocks::highlightedText(const QString& content, const QVariant& highlights, const QVariant& baseLineNumber,
                                    bool dark, bool wrap, int lineSpacing) const {
  // The runs are offsets into this exact content, so the same unmodified text must go to
  // highlightedRichText below.
  const Highlighting h = highlight(content, highlightsFrom(highlights), optionalInteger(baseLineNumber));
  for (const QString& line : h.diagnostics) {
    GlueService::printLine(line.toStdString());
  }
  return highlightedRichText(content, h.runs, dark, wrap, lineSpacing);
}

// Qualified, as in the other wrappers that share a free function's name, because the bare name
// would call this method again.
QString MoveBlocks::excerptCopyText(const QString& content, const QString& source) const {
  return blocks::excerptCopyText(content, source);
}

void MoveBlocks::copy(const QString& text) const {
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(text);
}

void MoveBlocks::openLink(const QString& text) const { blocks::openLink(text); }

QVariantMap MoveBlocks::diffCounts(const QString& before, const QString& after) const {
  const DiffCounts counts = blocks::diffCounts(before, after);
  // The casts give both counts a fixed integer type that QML reads as a number.
  return {{QStringLiteral("added"), static_cast<qlonglong>(counts.added)},
          {QStringLiteral("removed"), static_cast<qlonglong>(counts.removed)}};
}

QVariant MoveBlocks::choiceDefault(const QVariant& recorded, const QStringList& options,
                                   const QVariant& defaultOption) const {
  // A default that is no whole number counts as no default: 2.0 is passed on as 2, 2.5 as none.
  return orUndefined(answers::choiceDefault(optionalText(recorded), options, optionalInteger(defaultOption)));
}

bool MoveBlocks::isChosen(const QVariant& recorded, const QString& option) const {
  return answers::isChosen(optionalText(recorded), option);
}

bool MoveBlocks::toggleIsOn(const QVariant& recorded, bool defaultValue) const {
  return answers::toggleIsOn(optionalText(recorded), defaultValue);
}

QString MoveBlocks::toggleText(bool on) const { return answers::toggleText(on); }

QString MoveBlocks::freeformText(const QVariant& recorded) const { return answers::freeformText(optionalText(recorded)); }

QString MoveBlocks::freeformPrompt(const QVariant& placeholder) const {
  return answers::freeformPrompt(optionalText(placeholder));
}

// The colours are resolved for the given appearance and do not follow a later switch.
QVariantMap MoveBlocks::statusColors(bool dark) const {
  return {{QStringLiteral("yellow"), colors::yellow.resolve(dark)},
          {QStringLiteral("green"), colors::green.resolve(dark)},
          {QStringLiteral("red"), colors::red.resolve(dark)}};
}

}  // namespace kivo::blocks
