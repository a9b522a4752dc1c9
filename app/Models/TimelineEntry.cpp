#include "Models/TimelineEntry.h"

#include <QRegularExpression>
#include <cstdio>

#include "Models/QtTime.h"

namespace kivo {

namespace {

QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::optional<QString> fromUtf8(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return fromUtf8(*s);
}

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  std::fflush(stdout);
}

// Removes the marks of one line's inline Markdown: emphasis and code marks, link and image syntax
// (their text stays), backslash escapes. An underscore inside a word is text, not emphasis.
QString stripInline(const QString& line) {
  QString out;
  out.reserve(line.size());
  const qsizetype n = line.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = line[i];
    if (c == u'\\' && i + 1 < n && line[i + 1].isPunct()) {
      out += line[++i];
    } else if (c == u'*' || c == u'`' || (c == u'~' && i + 1 < n && line[i + 1] == u'~')) {
      if (c == u'~') ++i;
    } else if (c == u'_') {
      const bool inWord = i > 0 && i + 1 < n && line[i - 1].isLetterOrNumber() && line[i + 1].isLetterOrNumber();
      if (inWord) out += c;
    } else if (c == u'!' && i + 1 < n && line[i + 1] == u'[') {
      // the image's alternative text is kept like a link's text
    } else if (c == u'[') {
      const qsizetype close = line.indexOf(u']', i + 1);
      if (close > i && close + 1 < n && line[close + 1] == u'(') {
        const qsizetype end = line.indexOf(u')', close + 2);
        if (end > close) {
          out += stripInline(line.mid(i + 1, close - i - 1));
          i = end;
          continue;
        }
      }
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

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
  normalizedPreview = preview.trimmed();
  normalizedTitle = normalizeTimelineText(title ? *title : preview);
  if (normalizedTitle.isEmpty()) normalizedTitle = normalizedPreview;
}

QString TimelineEntry::skipLine(const QString& id) {
  return QStringLiteral("[TimelineEntry] Skipping entry ") + id + QStringLiteral(" - invalid or missing created_at");
}

std::optional<TimelineEntry> TimelineEntry::fromSummary(const GlueService::GlueEntry& summary) {
  std::optional<QDateTime> created;
  if (summary.created_at) created = dateTimeFromRfc3339(*summary.created_at, base::Rfc3339Form::strict);
  if (!created) {
    printLine(skipLine(fromUtf8(summary.id)));
    return std::nullopt;
  }
  return TimelineEntry(fromUtf8(summary.id), fromUtf8(summary.title), *created,
                       fromUtf8(summary.entry_type), fromUtf8(summary.content), fromUtf8(summary.author));
}

QString TimelineEntry::markdownToPlainText(const QString& text) {
  static const QRegularExpression blockMark(QStringLiteral(R"(^\s{0,3}(?:#{1,6}\s+|>\s?|[-*+]\s+|\d{1,9}[.)]\s+))"));
  static const QRegularExpression fence(QStringLiteral(R"(^\s{0,3}(?:```|~~~))"));
  static const QRegularExpression rule(QStringLiteral(R"(^\s{0,3}(?:(?:\*\s*){3,}|(?:-\s*){3,}|(?:_\s*){3,})$)"));
  QStringList lines = text.split(u'\n');
  QStringList out;
  out.reserve(lines.size());
  bool inFence = false;
  for (QString& line : lines) {
    if (fence.match(line).hasMatch()) {
      inFence = !inFence;
      continue;
    }
    if (inFence) {
      out << line;
      continue;
    }
    if (rule.match(line).hasMatch()) continue;
    // A quote may hold a list or a heading: take marks off until none is left.
    for (;;) {
      const auto m = blockMark.match(line);
      if (!m.hasMatch() || m.capturedLength() == 0) break;
      line.remove(0, m.capturedLength());
    }
    out << stripInline(line);
  }
  return out.join(u'\n');
}

QString TimelineEntry::normalizeTimelineText(const QString& text) {
  static const QRegularExpression whitespace(QStringLiteral(R"(\s+)"),
                                             QRegularExpression::UseUnicodePropertiesOption);
  QString plain = markdownToPlainText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  return plain.replace(whitespace, QStringLiteral(" ")).trimmed();
}

}  // namespace kivo
