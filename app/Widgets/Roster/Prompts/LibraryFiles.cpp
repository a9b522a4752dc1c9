/*
 * Builds the library operations from small path, text and copy helpers that report failure through
 * their return values. A scan can go from listing a folder through reading a file to its front
 * matter, and the results can then be sorted and filtered by name under the locale's collation. An
 * import goes from countNewInSources to copyByName, which hands each item to a copy function and
 * counts the outcome for importSentence. The folder copy calls itself through copyContents, and
 * each level cleans up only the target it made.
 */
#include "Widgets/Roster/Prompts/LibraryFiles.h"

#include <unicode/ucol.h>
#include <unicode/usearch.h>
#include <unistd.h>

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>
#include <QSet>
#include <algorithm>
#include <memory>

namespace kivo::library {

QString expandTilde(const QString& path) {
  if (path == QStringLiteral("~")) return QDir::homePath();
  // mid(1) keeps the slash, so "~/a" becomes the home path followed by "/a". Forms such as
  // "~name/a" are returned unchanged.
  if (path.startsWith(QStringLiteral("~/"))) return QDir::homePath() + path.mid(1);
  return path;
}

QString dataRootPath() {
  const QString configured = qEnvironmentVariable("KIVO_DATA_ROOT").trimmed();
  // Trailing slashes are taken off below: "/data/lib//" gives "/data/lib", while a lone "/" stays.
  QString root = expandTilde(configured.isEmpty() ? QStringLiteral("~/Kivo") : configured);
  while (root.size() > 1 && root.endsWith(QLatin1Char('/'))) root.chop(1);
  return root;
}

QString childPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString lastComponent(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  // Without a slash lastIndexOf gives -1, so the whole text is the name. "/a/b//" gives "b", and
  // "/" gives an empty name.
  return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

std::optional<QString> readUtf8File(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text;
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(chunk.data(), chunk.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The decoder keeps its state between chunks, so a character whose bytes lie on both sides of
    // a 64 KiB boundary still decodes.
    text += decoder.decode(QByteArrayView(chunk.constData(), n));
    if (decoder.hasError()) return std::nullopt;
  }
  // A sequence cut off by the end of the file waits inside the decoder; one more plain byte makes
  // it an error, and the byte itself is taken off again.
  text += decoder.decode(QByteArrayView("\n", 1));
  if (decoder.hasError()) return std::nullopt;
  text.chop(1);
  return text;
}

namespace {

bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

}  // namespace

QStringList splitLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isLineBreak(text[i])) continue;
    lines << text.mid(start, i - start);
    start = i + 1;
  }
  // Added even when empty, so the result has at least one line and parseFrontMatter can call
  // front() on it. "a\n" gives "a" and an empty line.
  lines << text.mid(start);
  return lines;
}

QString stripWrappingQuotes(const QString& text) {
  if (text.size() < 2) return text;
  const QChar first = text.front();
  if ((first != QLatin1Char('"') && first != QLatin1Char('\'')) || text.back() != first) return text;
  const QString inner = text.mid(1, text.size() - 2);
  if (first == QLatin1Char('\'')) return inner;
  QString out;
  out.reserve(inner.size());
  for (qsizetype i = 0; i < inner.size(); ++i) {
    // Other backslashes stay as they are: \n inside the quotes remains two characters, and so does
    // a backslash at the very end remain.
    const bool escape = inner[i] == QLatin1Char('\\') && i + 1 < inner.size() &&
                        (inner[i + 1] == QLatin1Char('"') || inner[i + 1] == QLatin1Char('\\'));
    if (escape) ++i;
    out += inner[i];
  }
  return out;
}

FrontMatter parseFrontMatter(const QString& text, UnclosedBlock unclosed) {
  FrontMatter parsed;
  const QStringList lines = splitLines(text);
  if (lines.front().trimmed() != QStringLiteral("---")) {
    parsed.body = text;
    return parsed;
  }
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QString line = lines[i].trimmed();
    if (line == QStringLiteral("---")) {
      parsed.body = lines.mid(i + 1).join(QLatin1Char('\n'));
      return parsed;
    }
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // Only the first colon separates, so "source: a:b" gives the key "source" and the value "a:b".
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 0) continue;
    const QString key = line.left(colon).trimmed().toLower();
    const QString value = stripWrappingQuotes(line.mid(colon + 1).trimmed());
    // An empty value is not stored and so does not replace an earlier one: "name: A" followed by
    // "name:" keeps "A".
    if (!key.isEmpty() && !value.isEmpty()) parsed.metadata.insert(key, value);
  }
  if (unclosed == UnclosedBlock::Void) parsed.metadata.clear();
  parsed.body = text;
  return parsed;
}

QString metadataValue(const FrontMatter& parsed, const QString& key) {
  return parsed.metadata.value(key).trimmed();
}

bool entryExists(const QString& path) {
  const QFileInfo info(path);
  // exists() follows a link and is false when its target is gone; isSymLink() catches that case.
  return info.exists() || info.isSymLink();
}

// Follows links: a link to a folder counts as a folder, so callers that must tell them apart test
// for the link themselves.
bool isDirectory(const QString& path) { return QFileInfo(path).isDir(); }


namespace {

// Hidden entries are left out (QDir's default), links always.
QStringList listed(const QString& folder, QDir::Filters kind) {
  QStringList out;
  if (!isDirectory(folder)) return out;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(kind | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name))
    out << childPath(folder, name);
  return out;
}

}  // namespace

QStringList visibleFiles(const QString& folder) { return listed(folder, QDir::Files); }

QStringList visibleFolders(const QString& folder) { return listed(folder, QDir::Dirs); }

namespace {

template <class T>
void sortCollated(QList<T>& items) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Names that differ only in letter case compare equal and keep the order they came in.
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return collator.compare(a.name, b.name) < 0; });
}

struct CollatorClose {
  void operator()(UCollator* c) const { ucol_close(c); }
};

}  // namespace

void sortByName(QList<LibraryEntry>& entries) { sortCollated(entries); }

void sortByName(QList<ImportSource>& sources) { sortCollated(sources); }

bool collatedContains(const QString& text, const QString& needle) {
  if (needle.isEmpty()) return true;
  if (text.isEmpty()) return false;
  // One collator per thread: opening one costs far more than a search. The locale is Qt's, as for
  // the sort (ICU's own default under LANG=C is the POSIX tailoring, where case is primary).
  thread_local std::unique_ptr<UCollator, CollatorClose> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Runs once per thread, so a change of Qt's default locale after a thread's first search does
    // not reach that thread's collator.
    std::unique_ptr<UCollator, CollatorClose> c(ucol_open(QLocale().name().toLatin1().constData(), &status));
    if (U_FAILURE(status)) c.reset();
    if (c) ucol_setStrength(c.get(), UCOL_SECONDARY);
    return c;
  }();
  if (!collator) return text.contains(needle, Qt::CaseInsensitive);
  UErrorCode status = U_ZERO_ERROR;
  // The search reads the buffers of needle and text without copying them, so both must stay
  // unchanged until usearch_close. The collator remains owned by the thread's pointer.
  UStringSearch* search = usearch_openFromCollator(
      reinterpret_cast<const UChar*>(needle.utf16()), static_cast<int32_t>(needle.size()),
      reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()), collator.get(),
      nullptr, &status);
  if (U_FAILURE(status)) return text.contains(needle, Qt::CaseInsensitive);
  const int32_t at = usearch_first(search, &status);
  usearch_close(search);
  return U_SUCCESS(status) && at != USEARCH_DONE;
}

QList<LibraryEntry> filterEntries(const QList<LibraryEntry>& entries, const QString& searchText) {
  const QString needle = searchText.trimmed();
  if (needle.isEmpty()) return entries;
  QList<LibraryEntry> out;
  for (const LibraryEntry& entry : entries)
    if (collatedContains(entry.name, needle) || collatedContains(entry.description, needle)) out << entry;
  return out;
}

bool copyFileExclusive(const QString& from, const QString& to) {
  QFile source(from);
  if (!source.open(QIODevice::ReadOnly)) return false;
  // NewOnly creates the file exclusively: an entry there (a link too) fails the open, untouched.
  QFile target(to);
  // Returning here, before any clean-up, matters: the removal further down may only touch a file
  // that this call created.
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  QByteArray chunk(64 * 1024, Qt::Uninitialized);
  bool ok = true;
  for (;;) {
    const qint64 n = source.read(chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0 || target.write(chunk.constData(), n) != n) {
      ok = false;
      break;
    }
  }
  // Buffered bytes may fail to reach the disk only now, for example when it is full. flush()
  // stands first so that it runs even after an earlier error.
  ok = target.flush() && ok;
  target.close();
  if (ok) target.setPermissions(source.permissions());
  else QFile::remove(to);
  return ok;
}

namespace {

bool copyLink(const QString& from, const QString& to) {
  const QByteArray link = QFile::encodeName(from);
  QByteArray target(4096, Qt::Uninitialized);
  const ssize_t n = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
  // readlink cuts a long target without an error, so a completely filled buffer counts as failure:
  // at most 4095 bytes are accepted.
  if (n < 0 || n >= target.size()) return false;
  target.truncate(n);
  return ::symlink(target.constData(), QFile::encodeName(to).constData()) == 0;
}

bool copyContents(const QString& from, const QString& to) {
  const QDir dir(from);
  // Hidden and System are needed for a full copy: without System, QDir leaves out links whose
  // target is gone.
  const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name);
  for (const QFileInfo& info : entries) {
    const QString target = childPath(to, info.fileName());
    bool ok = true;
    // Tested before isDir and isFile, which follow links. Otherwise a link to a parent folder
    // would be copied as a folder, again and again.
    if (info.isSymLink()) ok = copyLink(info.filePath(), target);
    else if (info.isDir()) ok = copyTreeExclusive(info.filePath(), target);
    else if (info.isFile()) ok = copyFileExclusive(info.filePath(), target);
    // An entry of none of the three kinds leaves ok true, so a socket or pipe is passed over
    // without failing the copy.
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool copyTreeExclusive(const QString& from, const QString& to) {
  if (!isDirectory(from)) return false;
  // mkdir fails on anything already there, so a target that appeared meanwhile is never merged.
  if (!QDir().mkdir(to)) return false;
  if (copyContents(from, to)) {
    // Set after the contents are in place, since a source folder without write permission would
    // otherwise keep its own copy from being filled.
    QFile::setPermissions(to, QFileInfo(from).permissions());
    return true;
  }
  // Reached only after mkdir succeeded, so the folder removed is the one made by this call.
  removeEntry(to);
  return false;
}

bool removeEntry(const QString& path) {
  const QFileInfo info(path);
  // Qt's recursive removal unlinks inner links without following them; a link at the top is
  // removed itself.
  if (info.isDir() && !info.isSymLink()) return QDir(path).removeRecursively();
  return QFile::remove(path);
}

QString deleteWithSentence(const QString& path, const QString& name) {
  if (!entryExists(path)) return name + QStringLiteral(" was already removed.");
  return removeEntry(path) ? QStringLiteral("Deleted %1.").arg(name) : QStringLiteral("Failed to delete %1.").arg(name);
}

QString importSentence(const CopyResult& result, const QString& noun, const QString& source) {
  // One imported item is enough for this sentence: 2 imported and 1 skipped reads "Imported 2
  // prompts from" the source. The three texts go into one arg call, so a "%4" inside a noun or
  // source name is not replaced in turn.
  if (result.imported > 0)
    return QStringLiteral("Imported %1 %2%3 from %4.")
        .arg(result.imported)
        .arg(noun, result.imported == 1 ? QString() : QStringLiteral("s"), source);
  if (result.skipped > 0) return QStringLiteral("All %1s from %2 are already imported.").arg(noun, source);
  return QStringLiteral("Import failed for %1.").arg(source);
}

CopyResult copyByName(const QStringList& items, const QString& destination,
                      const std::function<bool(const QString& from, const QString& to)>& copy) {
  CopyResult result;
  if (!QDir().mkpath(destination)) {
    // No item was tried, so all of them count as failed.
    result.failed = static_cast<int>(items.size());
    return result;
  }
  QSet<QString> seen;
  for (const QString& item : items) {
    const QString name = lastComponent(item);
    const QString target = childPath(destination, name);
    // With x.md new, the items "/a/x.md" and "/b/x.md" give one copy and one skip. The name is
    // remembered before copying, so the second is skipped even when the first copy failed.
    if (seen.contains(name) || entryExists(target)) {
      ++result.skipped;
      seen.insert(name);
      continue;
    }
    seen.insert(name);
    // The copy creates its target exclusively: one made since the check fails, never overwritten.
    if (copy(item, target)) ++result.imported;
    else ++result.failed;
  }
  return result;
}

QList<ImportSource> countNewInSources(const QList<KnownSource>& known, const QSet<QString>& existing,
                                      const std::function<QStringList(const QString& root)>& list) {
  QList<ImportSource> sources;
  for (const KnownSource& row : known) {
    const QString root = expandTilde(row.path);
    // A set counts a repeated name once, as copyByName would import it. Items a, b and c with b
    // existing give a count of 2; a source with nothing new is left out.
    QSet<QString> fresh;
    for (const QString& item : list(root)) fresh.insert(lastComponent(item));
    fresh.subtract(existing);
    if (!fresh.isEmpty()) sources << ImportSource{row.name, root, static_cast<int>(fresh.size())};
  }
  sortByName(sources);
  return sources;
}

}  // namespace kivo::library
