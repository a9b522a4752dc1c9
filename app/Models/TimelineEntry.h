#pragma once
// One dated entry of the life graph as the timeline and the entry browser show it: the record the
// core sent, plus the one-line texts the views print.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <optional>

#include "Services/Glue/Core/EntryRecords.h"

namespace kivo {

struct TimelineEntry {
  QString id;
  std::optional<QString> title;
  QDateTime timestamp;  // the creation time, UTC
  QString entryType;
  QString preview;  // the summary's content exactly as received
  QString normalizedPreview;
  QString normalizedTitle;
  std::optional<QString> author;

  // The seven kinds the timeline lists, in this order.
  static const QStringList& timelineTypes();

  TimelineEntry() = default;
  // Derives the two normalised texts from `preview` and `title`.
  TimelineEntry(QString id, std::optional<QString> title, QDateTime timestamp, QString entryType, QString preview,
                std::optional<QString> author);

  // The entry of one summary, or none when its creation time is missing or not an internet
  // date-time (upper-case "T", "Z" or an offset, fraction optional); then the skip line is printed.
  static std::optional<TimelineEntry> fromSummary(const GlueService::GlueEntry& summary);
  // "[TimelineEntry] Skipping entry <id> - invalid or missing created_at".
  static QString skipLine(const QString& id);

  // Markdown to plain characters, every run of whitespace (Unicode) to one space, trimmed.
  static QString normalizeTimelineText(const QString& text);
  // Markdown to plain characters only (block marks, emphasis, links, code marks removed); the text
  // unchanged when the Markdown reader fails.
  static QString markdownToPlainText(const QString& text);

  // The entry as QML and notification payloads carry it: id, title (absent when none), timestamp
  // (a QDateTime), entryType, preview, normalizedPreview, normalizedTitle, author (absent when none).
  QVariantMap toVariantMap() const;
  // The entry of such a map (the normalised texts derived again); none without an id or a valid
  // timestamp.
  static std::optional<TimelineEntry> fromVariantMap(const QVariantMap& map);

  bool operator==(const TimelineEntry&) const = default;
};

}  // namespace kivo
