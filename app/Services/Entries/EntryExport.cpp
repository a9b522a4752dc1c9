/*
 * Turns an entry into a proposed file name, asks the user for a place and writes the Markdown
 * there. exportEntryMarkdown ties the steps together: it opens the dialog in the remembered
 * folder, remembers the new choice and passes the chosen path to writeMarkdownFile. The name is
 * only a proposal; the path that comes back from the dialog is used as it stands. An empty result
 * means either a finished write or a cancelled dialog.
 */
#include "Services/Entries/EntryExport.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QSaveFile>
#include <cstdio>

#include "App/DialogFolders.h"
#include "Models/DateFormatter.h"
#include "Services/Glue/Core/GlueService.h"

namespace kivo {

namespace {

constexpr qsizetype maxNameBytes = 255;
const QString extension = QStringLiteral(".md");

QString trimHyphensAndSpaces(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  auto cut = [](QChar c) { return c == u'-' || c == u' '; };
  while (begin < end && cut(text[begin])) ++begin;
  while (end > begin && cut(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// The longest prefix of `text` whose UTF-8 form fits `bytes`, never splitting a surrogate pair.
QString fitUtf8(const QString& text, qsizetype bytes) {
  qsizetype used = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    const qsizetype width = pair ? 2 : 1;
    const qsizetype size = text.mid(i, width).toUtf8().size();
    if (used + size > bytes) break;
    used += size;
    i += width;
  }
  return text.left(i);
}

}  // namespace

// The title " Plan: A/B? " is trimmed, becomes "Plan- A-B-" once the forbidden characters are
// replaced, loses its last hyphen and ends as "Plan- A-B.md".
QString suggestedMarkdownFilename(const TimelineEntry& entry, const QTimeZone& zone) {
  QString base = entry.title ? entry.title->trimmed() : QString();
  if (base.isEmpty()) {
    base = entry.entryType + u'-' +
           DateFormatter::withPattern(QStringLiteral("yyyy-MM-dd-HHmm"), QLocale(), zone)
               .format(entry.timestamp);
  }
  static const QRegularExpression forbidden(QStringLiteral("[/:\\\\?%*|\"<>\\x{0}\\x{0A}-\\x{0D}\\x{85}\\x{2028}\\x{2029}]"));
  static const QRegularExpression hyphens(QStringLiteral("-{2,}"));
  QString name = trimHyphensAndSpaces(base.replace(forbidden, QStringLiteral("-")).replace(hyphens, QStringLiteral("-")));
  // The ending takes 3 of the 255 bytes and leaves 252 for the name. Trimming runs again because
  // the cut can leave a hyphen or space at the end.
  name = trimHyphensAndSpaces(fitUtf8(name, maxNameBytes - extension.size()));
  if (name.isEmpty()) name = QStringLiteral("entry");
  return name + extension;
}

std::optional<QString> writeMarkdownFile(const QString& path, const QString& markdown) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return file.errorString();
  const QByteArray bytes = markdown.toUtf8();
  if (file.write(bytes) != bytes.size()) {
    // Taken before cancelWriting(), so that the text describes the failed write and not the
    // cancellation.
    const QString error = file.errorString();
    file.cancelWriting();
    return error;
  }
  // QSaveFile has written to a temporary file until now; commit() puts it in the target's place.
  // Returning without it leaves the target untouched.
  if (!file.commit()) return file.errorString();
  return std::nullopt;
}

std::optional<QString> exportEntryMarkdown(const TimelineEntry& entry, const QString& markdown, QWidget* parent) {
  QFileDialog dialog(parent, QStringLiteral("Export Entry"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(QStringLiteral("Plain text (*.md *.txt)"));
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
  dialog.setDirectory(DialogFolders::shared()->startPath(QStringLiteral("entryExport")));
  dialog.selectFile(suggestedMarkdownFilename(entry));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  // Remembered before the write, so the folder is kept even when the write fails.
  DialogFolders::shared()->rememberPath(QStringLiteral("entryExport"), dialog.selectedFiles().constFirst());
  auto error = writeMarkdownFile(dialog.selectedFiles().constFirst(), markdown);
  if (error) GlueService::printLine(("[EntryDetailView] Failed to export markdown: " + *error).toStdString());
  return error;
}

}  // namespace kivo
