#pragma once
// Saving the entry on screen as a Markdown file: the proposed file name, the write, and the save
// dialog around them.
#include <QString>
#include <QTimeZone>
#include <optional>

#include "Models/TimelineEntry.h"

class QWidget;

namespace kivo {

// The entry's title cleaned for a file name, or "<type>-<yyyy-MM-dd-HHmm>" (in `zone`) when the
// title is blank; the ten characters / : \ ? % * | " < > and newlines and NUL become hyphens, runs
// of hyphens one, hyphens and spaces are trimmed, "entry" when nothing is left, and the name is
// cut on a character boundary so that it fits 255 bytes of UTF-8 with ".md".
QString suggestedMarkdownFilename(const TimelineEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());

// Writes `markdown` as UTF-8, exactly and atomically (the old file stays whole on failure). The
// error's description on failure.
std::optional<QString> writeMarkdownFile(const QString& path, const QString& markdown);

// Asks where to save (the dialog "Export Entry" with the button "Export", the suggested name
// filled in), then writes. A cancel is no error. A failed write prints "[EntryDetailView] Failed to
// export markdown: <error>" and returns the error. GUI thread; the dialog is modal.
std::optional<QString> exportEntryMarkdown(const TimelineEntry& entry, const QString& markdown,
                                           QWidget* parent = nullptr);

}  // namespace kivo
