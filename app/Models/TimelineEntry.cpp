/*
 * Turns the core's summaries, and the variant maps that QML and notifications carry, into timeline
 * entries, and derives the texts the views print. Both factories check the creation time first and
 * then go through the one constructor, so the normalised texts are computed in a single place and
 * a map's own copies of them are ignored. A title passes through md4c, whose callbacks gather bare
 * characters into one UTF-8 string, and then has its whitespace collapsed.
 */
#include "Models/TimelineEntry.h"

#include <md4c.h>

#include <QRegularExpression>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "Models/QtTime.h"

namespace kivo {

namespace {

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Keeps an absent text apart from an empty one. The inner call passes a std::string, an exact
// match for the overload above, so this one does not call itself.
std::optional<QString> fromUtf8(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return fromUtf8(*s);
}

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  // The length is passed, so a NUL inside an id does not cut the line short; the flush below makes
  // it appear at once even when stdout is a buffered pipe.
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// The plain characters of a Markdown text as md4c reads it: the text of every block and span, each
// block ending in a line break (so words of two paragraphs, list items or cells never run together),
// entities decoded, raw HTML kept as written.
struct PlainTextCollector {
  std::string out;

  // md4c calls these hooks without testing for null, so even the idle ones must exist. Returning 0
  // tells it to go on; anything else would stop the parse.
  static int enterBlock(MD_BLOCKTYPE, void*, void*) { return 0; }
  static int leaveBlock(MD_BLOCKTYPE type, void*, void* self) {
    // The document block closes last and is left out, since the blocks inside it have already
    // added their breaks. Nested blocks add one each, so the list "- now" gives "now" and two
    // breaks.
    if (type != MD_BLOCK_DOC) static_cast<PlainTextCollector*>(self)->out += '\n';
    return 0;
  }
  static int enterSpan(MD_SPANTYPE, void*, void*) { return 0; }
  static int leaveSpan(MD_SPANTYPE, void*, void*) { return 0; }
  static int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
    std::string& out = static_cast<PlainTextCollector*>(self)->out;
    // The pieces md4c hands over are not NUL-terminated, and one paragraph can arrive as several,
    // so each is taken by its size and appended.
    const std::string_view piece(text, size);
    switch (type) {
      case MD_TEXT_NULLCHAR:
        out += "\xEF\xBF\xBD";  // U+FFFD, as CommonMark replaces NUL
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        out += '\n';
        break;
      case MD_TEXT_ENTITY:
        out += decodeEntity(piece);
        break;
      default:
        out += piece;
    }
    return 0;
  }

  // "&amp;", "&#35;", "&#x23;" and the few named entities people type; another name stays as written.
  static std::string decodeEntity(std::string_view entity) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"}};
    for (const auto& [name, value] : named) {
      if (entity == name) return std::string(value);
    }
    // For "&#x23;" (size 6) the digits are substr(3, 2) = "23", read in base 16 as 35, which is
    // "#"; for "&#35;" they are substr(2, 2) = "35".
    if (entity.size() > 3 && entity[1] == '#') {
      const bool hex = entity[2] == 'x' || entity[2] == 'X';
      const QString digits = QString::fromLatin1(entity.substr(hex ? 3 : 2, entity.size() - (hex ? 4 : 3)));
      bool ok = false;
      const uint code = digits.toUInt(&ok, hex ? 16 : 10);
      // Zero, surrogates, values past the end of Unicode and numbers too big for a uint all become
      // U+FFFD.
      const bool valid = ok && code != 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
      const char32_t ch = valid ? char32_t(code) : char32_t(0xFFFD);
      return QString::fromUcs4(&ch, 1).toStdString();
    }
    return std::string(entity);
  }
};

}  // namespace

const QStringList& TimelineEntry::timelineTypes() {
  static const QStringList types{"update", "note", "issue", "decision", "reference", "takeaway", "metric"};
  return types;
}

TimelineEntry::TimelineEntry(QString id_, std::optional<QString> title_, QDateTime timestamp_, QString entryType_,
                             QString preview_, std::optional<QString> author_)
    : id(std::move(id_)),
      title(std::move(title_)),
      timestamp(std::move(timestamp_)),
      entryType(std::move(entryType_)),
      preview(std::move(preview_)),
      author(std::move(author_)) {
  // Reads the members, since the underscored parameters have been moved from by now. The preview
  // is only trimmed: its Markdown and inner line breaks stay.
  normalizedPreview = preview.trimmed();
  normalizedTitle = normalizeTimelineText(title ? *title : preview);
  // A title of blanks or bare marks normalises to nothing. With no title and the preview "---", a
  // rule without text, the result is "---" instead of an empty line.
  if (normalizedTitle.isEmpty()) normalizedTitle = normalizedPreview;
}

QVariantMap TimelineEntry::toVariantMap() const {
  QVariantMap map{{QStringLiteral("id"), id},
                  {QStringLiteral("timestamp"), timestamp},
                  {QStringLiteral("entryType"), entryType},
                  {QStringLiteral("preview"), preview},
                  {QStringLiteral("normalizedPreview"), normalizedPreview},
                  {QStringLiteral("normalizedTitle"), normalizedTitle}};
  // Left out instead of stored empty, so that fromVariantMap reads none back.
  if (title) map.insert(QStringLiteral("title"), *title);
  if (author) map.insert(QStringLiteral("author"), *author);
  return map;
}

std::optional<TimelineEntry> TimelineEntry::fromVariantMap(const QVariantMap& map) {
  const QString id = map.value(QStringLiteral("id")).toString();
  const QDateTime timestamp = map.value(QStringLiteral("timestamp")).toDateTime();
  if (id.isEmpty() || !timestamp.isValid()) return std::nullopt;
  auto optionalText = [&map](const QString& key) -> std::optional<QString> {
    const QVariant value = map.value(key);
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString();
  };
  // A map may carry the time in another zone; toUTC keeps the instant and restores the form the
  // field promises.
  return TimelineEntry(id, optionalText(QStringLiteral("title")), timestamp.toUTC(),
                       map.value(QStringLiteral("entryType")).toString(), map.value(QStringLiteral("preview")).toString(),
                       optionalText(QStringLiteral("author")));
}

QString TimelineEntry::skipLine(const QString& id) {
  return QStringLiteral("[TimelineEntry] Skipping entry ") + id + QStringLiteral(" - invalid or missing created_at");
}

std::optional<TimelineEntry> TimelineEntry::fromSummary(const GlueService::GlueEntry& summary) {
  std::optional<QDateTime> created;
  // A missing time and an unreadable one both leave `created` empty and share the skip path below.
  if (summary.created_at) created = dateTimeFromRfc3339(*summary.created_at, base::Rfc3339Form::strict);
  if (!created) {
    printLine(skipLine(fromUtf8(summary.id)));
    return std::nullopt;
  }
  return TimelineEntry(fromUtf8(summary.id), fromUtf8(summary.title), *created,
                       fromUtf8(summary.entry_type), fromUtf8(summary.content), fromUtf8(summary.author));
}

QString TimelineEntry::markdownToPlainText(const QString& text) {
  // CommonMark with the tables and strikethrough of GitHub's dialect; bare links stay plain text.
  static const MD_PARSER parser{0,
                                MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH,
                                &PlainTextCollector::enterBlock,
                                &PlainTextCollector::leaveBlock,
                                &PlainTextCollector::enterSpan,
                                &PlainTextCollector::leaveSpan,
                                &PlainTextCollector::text,
                                nullptr,
                                nullptr};
  const QByteArray utf8 = text.toUtf8();
  PlainTextCollector collector;
  // The callbacks return 0 throughout, so a non-zero result is md4c's own failure, and whatever
  // was collected until then is dropped.
  if (md_parse(utf8.constData(), static_cast<MD_SIZE>(utf8.size()), &parser, &collector) != 0) return text;
  return QString::fromStdString(collector.out);
}

QString TimelineEntry::normalizeTimelineText(const QString& text) {
  // Without the Unicode option the no-break space decoded from "&nbsp;" would not count as
  // whitespace.
  static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  // Breaks are collapsed only after parsing, because Markdown needs them to find its blocks:
  // "**Ship** it", a blank line and "- now" end as "Ship it now".
  QString plain = markdownToPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  return plain.replace(whitespace, QStringLiteral(" ")).trimmed();
}

}  // namespace kivo
