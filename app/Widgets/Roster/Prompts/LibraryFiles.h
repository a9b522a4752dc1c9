#pragma once
// The file side of the prompt and skill libraries: plain folders in the data root, read afresh on
// every call (no cache, no state). What both libraries share lives here: the data root, reading a
// UTF-8 file, the front-matter reader, listing a folder's own entries, the collated sort and search,
// and copying and removing without ever following a symbolic link or replacing an existing entry.
// QtCore only; every function may run on any thread.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kivo::library {

// One listed prompt or skill: `id` is its file or folder name in the library folder.
struct LibraryEntry {
  QString id;
  QString name;
  QString description;
  bool operator==(const LibraryEntry&) const = default;
};

// The outcome of one scan: the sorted entries and the folder whose changes may change them (the
// library folder when it exists, else the data root when that exists, else none).
struct ScanResult {
  QList<LibraryEntry> entries;
  std::optional<QString> watchDirectory;
};

// A folder other programs keep that holds entries not yet in the library.
struct ImportSource {
  QString name;
  QString rootPath;
  int count = 0;
  bool operator==(const ImportSource&) const = default;
};

// A known place to import from, its path with a leading "~".
struct KnownSource {
  QString name;
  QString path;
};

// Every item handed to a copy run lands in exactly one count (unless the folder cannot be made).
struct CopyResult {
  int imported = 0;
  int skipped = 0;
  int failed = 0;
};

// $KIVO_DATA_ROOT trimmed when it is set and not blank, else "~/Kivo"; a leading "~" is the home
// folder. Read afresh on every call.
QString dataRootPath();
QString expandTilde(const QString& path);
QString childPath(const QString& folder, const QString& name);
QString lastComponent(const QString& path);

// The whole file as UTF-8 text; none when it cannot be opened or holds a byte sequence that is not
// UTF-8. Reading stops at the first invalid sequence, so a large binary file is not read whole.
std::optional<QString> readUtf8File(const QString& path);

// Lines split at each of U+000A..U+000D, U+0085, U+2028, U+2029 by itself (so CR LF gives an empty
// line between the two).
QStringList splitLines(const QString& text);

// One pair of wrapping quotes (both double or both single) removed from a text longer than one
// character; inside a double-quoted value \" and \\ stand for " and \ (what the prompt form writes).
QString stripWrappingQuotes(const QString& text);

// A "---" block at the top of a file: lower-case keys, one line each, comments and lines without a
// colon skipped, a later key replacing an earlier one. Without a closing "---" the prompt reader
// voids the block (no keys, the whole text is the body) and the skill reader reads keys to the end.
enum class UnclosedBlock { Void, ReadToEnd };
struct FrontMatter {
  QHash<QString, QString> metadata;
  QString body;
};
FrontMatter parseFrontMatter(const QString& text, UnclosedBlock unclosed);

// The metadata value of `key`, trimmed; empty when absent.
QString metadataValue(const FrontMatter& parsed, const QString& key);

// True when anything exists at the path, a dangling link included (the link is not followed).
bool entryExists(const QString& path);
bool isDirectory(const QString& path);

// The folder's own regular files or folders, not hidden, never a link, in file-name order (full
// paths). A missing folder or one that cannot be listed gives an empty list.
QStringList visibleFiles(const QString& folder);
QStringList visibleFolders(const QString& folder);

// Sorted ascending by name under the locale's case-insensitive collation; stable.
void sortByName(QList<LibraryEntry>& entries);
void sortByName(QList<ImportSource>& sources);

// Whether `text` contains `needle` under the locale's collation at secondary strength (letter case
// ignored, accents kept). An empty needle is contained everywhere.
bool collatedContains(const QString& text, const QString& needle);

// The entries whose name or description holds the trimmed search text; all when it is blank.
QList<LibraryEntry> filterEntries(const QList<LibraryEntry>& entries, const QString& searchText);

// Copies one regular file to a target that must not exist yet (created exclusively, never
// replaced); a partial copy is removed. False on any failure.
bool copyFileExclusive(const QString& from, const QString& to);

// Copies a folder with all its contents to a target that must not exist yet. Links inside are
// made again as the same links (never followed); other special files are left out. A failed copy
// removes what it made. False on any failure.
bool copyTreeExclusive(const QString& from, const QString& to);

// Removes a file, a link (the link itself, never its target) or a folder with all its contents.
bool removeEntry(const QString& path);

// Removes the named entry and says how it went: "<name> was already removed.", "Deleted <name>." or
// "Failed to delete <name>.".
QString deleteWithSentence(const QString& path, const QString& name);

// The outcome of an import of `noun`s ("prompt", "skill") from `source`.
QString importSentence(const CopyResult& result, const QString& noun, const QString& source);

// Copies each item into `destination` (made first with its parents), by its own name; an item whose
// name came before, or whose target exists, is skipped; `copy` does one item.
CopyResult copyByName(const QStringList& items, const QString& destination,
                      const std::function<bool(const QString& from, const QString& to)>& copy);

// The known sources whose listed items (`list` of a source's folder) have names not in `existing`,
// with that count, sorted by name.
QList<ImportSource> countNewInSources(const QList<KnownSource>& known, const QSet<QString>& existing,
                                      const std::function<QStringList(const QString& root)>& list);

}  // namespace kivo::library
