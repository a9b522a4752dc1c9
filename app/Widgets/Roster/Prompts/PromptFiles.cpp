#include "Widgets/Roster/Prompts/PromptFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUtf8StringView>
#include <QTemporaryFile>
#include <QTextBoundaryFinder>
#include <cerrno>

namespace kivo::prompts {

using namespace library;

namespace {

const QStringList kPromptSuffixes{QStringLiteral(".prompt.md"), QStringLiteral(".md"), QStringLiteral(".txt")};

bool hasPromptSuffix(const QString& fileName) {
  const QString lower = fileName.toLower();
  for (const QString& suffix : kPromptSuffixes)
    if (lower.endsWith(suffix)) return true;
  return false;
}

const QRegularExpression& whitespaceRuns() {
  static const QRegularExpression re(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

}  // namespace

QString promptsFolder(const QString& dataRoot) { return childPath(dataRoot, QStringLiteral("prompts")); }

PromptScanResult scanPrompts(const QString& dataRoot) {
  PromptScanResult result;
  const QString folder = promptsFolder(dataRoot);
  if (!isDirectory(folder)) {
    if (isDirectory(dataRoot)) result.watchDirectory = dataRoot;
    return result;
  }
  for (const QString& path : visibleFiles(folder)) {
    const auto text = readUtf8File(path);
    if (!text) continue;
    const FrontMatter parsed = parseFrontMatter(*text, UnclosedBlock::Void);
    const QString fileName = lastComponent(path);
    QString name = metadataValue(parsed, QStringLiteral("name"));
    if (name.isEmpty()) name = defaultName(fileName);
    QString description = metadataValue(parsed, QStringLiteral("description"));
    if (description.isEmpty()) description = fallbackDescription(parsed.body);
    result.entries << PromptEntry{fileName, name, description};
  }
  sortByName(result.entries);
  result.watchDirectory = folder;
  return result;
}

QString defaultName(const QString& fileName) {
  const QString lower = fileName.toLower();
  QString stem;
  bool matched = false;
  for (const QString& suffix : kPromptSuffixes) {
    if (lower.endsWith(suffix)) {
      stem = fileName.left(fileName.size() - suffix.size());
      matched = true;
      break;
    }
  }
  if (!matched) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    stem = dot >= 0 ? fileName.left(dot) : fileName;
  }
  return stem.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
}

QString fallbackDescription(const QString& body) {
  const QString collapsed = QString(body).replace(whitespaceRuns(), QStringLiteral(" ")).trimmed();
  if (collapsed.isEmpty()) return QStringLiteral("No description");
  // Characters as people count them: a letter with its combining marks is one.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, collapsed);
  int count = 0;
  qsizetype cut = -1;
  while (graphemes.toNextBoundary() >= 0) {
    if (++count == 100) cut = graphemes.position();
    if (count > 100) return collapsed.left(cut).trimmed() + QChar(0x2026);
  }
  return collapsed;
}

QList<KnownSource> knownImportSources() {
  return {{QStringLiteral("GitHub"), QStringLiteral("~/.github/prompts/")},
          {QStringLiteral("Claude"), QStringLiteral("~/.claude/prompts/")},
          {QStringLiteral("Cursor"), QStringLiteral("~/.cursor/prompts/")},
          {QStringLiteral("Copilot"), QStringLiteral("~/.copilot/prompts/")}};
}

namespace {

// Why a file met by an import is not taken, if it is not.
enum class Unfit { None, TooLarge, NotText };

// Read only as far as the verdict needs: the size first, then at most the cap's bytes.
Unfit promptFileFitness(const QFileInfo& info) {
  if (info.size() > kMaxPromptFileBytes) return Unfit::TooLarge;
  QFile file(info.filePath());
  if (!file.open(QIODevice::ReadOnly)) return Unfit::NotText;
  const QByteArray bytes = file.read(kMaxPromptFileBytes + 1);
  if (bytes.size() > kMaxPromptFileBytes) return Unfit::TooLarge;  // grew since it was listed
  if (bytes.contains('\0')) return Unfit::NotText;
  QStringDecoder decoder(QStringDecoder::Utf8);
  // Decoded for the verdict alone (the result is lazy: only a QString made of it decodes).
  QString text = decoder.decode(bytes);
  text += decoder.decode(QByteArrayView("\n", 1));  // a sequence cut off by the end is an error too
  return decoder.hasError() ? Unfit::NotText : Unfit::None;
}

void take(const QFileInfo& info, QSet<QString>& taken, PromptImportPlan& plan) {
  if (taken.contains(info.fileName())) return;
  switch (promptFileFitness(info)) {
    case Unfit::None:
      taken.insert(info.fileName());
      plan.files << info.filePath();
      return;
    case Unfit::TooLarge: ++plan.tooLarge; return;
    case Unfit::NotText: ++plan.notText; return;
  }
}

// Pre-order, in file-name order; hidden entries and links are neither taken nor walked into.
void walkTextFiles(const QString& folder, QSet<QString>& taken, PromptImportPlan& plan) {
  // Qt lists no entry whose name is not UTF-8 (no QString names it faithfully): count those from
  // the folder's own listing, so the outcome says they were left out.
  if (DIR* raw = ::opendir(QFile::encodeName(folder).constData())) {
    while (const dirent* entry = ::readdir(raw)) {
      if (entry->d_name[0] != '.' && !QUtf8StringView(entry->d_name).isValidUtf8()) ++plan.nameNotUtf8;
    }
    ::closedir(raw);
  }
  const QDir dir(folder);
  const auto entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                         QDir::Name);
  for (const QFileInfo& info : entries) {
    if (info.isDir()) {
      walkTextFiles(info.filePath(), taken, plan);
      continue;
    }
    take(info, taken, plan);
  }
}

QString counted(int n, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// "Skipped 2 files: 1 too large (over 1 MiB), 1 not text." or empty.
QString skippedSentence(const PromptImportPlan& plan) {
  const int all = plan.tooLarge + plan.notText + plan.nameNotUtf8;
  if (all == 0) return {};
  QStringList why;
  if (plan.tooLarge) why << QStringLiteral("%1 too large (over 1 MiB)").arg(plan.tooLarge);
  if (plan.notText) why << QStringLiteral("%1 not text").arg(plan.notText);
  if (plan.nameNotUtf8) why << QStringLiteral("%1 with a name that is not UTF-8").arg(plan.nameNotUtf8);
  return QStringLiteral(" Skipped ") + counted(all, "file", "files") + QStringLiteral(": ") +
         why.join(QStringLiteral(", ")) + QLatin1Char('.');
}

}  // namespace

PromptImportPlan planPromptImport(const QString& path) {
  PromptImportPlan plan;
  plan.source = lastComponent(path);
  if (!entryExists(path)) return plan;
  if (isDirectory(path)) {
    plan.homeFolder = QFileInfo(path).canonicalFilePath() == QFileInfo(QDir::homePath()).canonicalFilePath();
    QSet<QString> taken;
    walkTextFiles(path, taken, plan);
  } else {
    QSet<QString> taken;
    take(QFileInfo(path), taken, plan);
  }
  return plan;
}

QString promptImportQuestion(const PromptImportPlan& plan) {
  if (plan.homeFolder)
    return QStringLiteral("%1 is your home folder. Import %2 found in it and its folders as prompts?")
        .arg(plan.source, counted(static_cast<int>(plan.files.size()), "text file", "text files"));
  if (plan.files.size() > kAskAboveFileCount)
    return QStringLiteral("%1 holds %2. Import them all as prompts?")
        .arg(plan.source, counted(static_cast<int>(plan.files.size()), "text file", "text files"));
  return {};
}

QString importPlannedPrompts(const PromptImportPlan& plan, const QString& dataRoot) {
  const QString skipped = skippedSentence(plan);
  if (plan.files.isEmpty()) return QStringLiteral("No readable text files found in %1.").arg(plan.source) + skipped;
  return importSentence(copyPromptFiles(plan.files, promptsFolder(dataRoot)), QStringLiteral("prompt"), plan.source) +
         skipped;
}

QStringList sourceFilesForImport(const QString& path) { return planPromptImport(path).files; }

QSet<QString> existingPromptFileNames(const QString& folder) {
  QSet<QString> names;
  for (const QString& path : visibleFiles(folder)) names.insert(lastComponent(path));
  return names;
}

QStringList importablePromptFiles(const QString& path, bool includeRootIfFile) {
  QStringList out;
  if (!entryExists(path)) return out;
  if (!isDirectory(path)) {
    if (includeRootIfFile && hasPromptSuffix(lastComponent(path))) out << path;
    return out;
  }
  QSet<QString> seen;
  for (const QString& file : visibleFiles(path)) {
    const QString name = lastComponent(file);
    if (!hasPromptSuffix(name) || seen.contains(name)) continue;
    seen.insert(name);
    out << file;
  }
  return out;
}

namespace {

// Copies one prompt file, checked again as it is read: what was planned may have changed since
// the question (grown past the cap, become a link or another kind of file, stopped being text).
// The file is opened without following a link and judged by what that one opening reads.
bool copyPromptFileChecked(const QString& from, const QString& to) {
  const int fd = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  QFile source;
  if (!source.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxPromptFileBytes) return false;
  const QByteArray bytes = source.read(kMaxPromptFileBytes + 1);
  if (bytes.size() > kMaxPromptFileBytes || bytes.contains('\0')) return false;
  QStringDecoder decoder(QStringDecoder::Utf8);
  QString text = decoder.decode(bytes);
  text += decoder.decode(QByteArrayView("\n", 1));
  if (decoder.hasError()) return false;
  // NewOnly creates the file exclusively: an entry there (a link too) fails the open, untouched.
  QFile target(to);
  if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return false;
  const bool ok = target.write(bytes) == bytes.size() && target.flush();
  target.close();
  if (ok) target.setPermissions(source.permissions());
  else QFile::remove(to);
  return ok;
}

}  // namespace

CopyResult copyPromptFiles(const QStringList& files, const QString& destination) {
  return copyByName(files, destination, copyPromptFileChecked);
}

QString importPrompts(const QString& path, const QString& dataRoot) {
  return importPlannedPrompts(planPromptImport(path), dataRoot);
}

QList<PromptImportSource> availableImportSources(const QString& dataRoot, const QList<KnownSource>& known) {
  return countNewInSources(known, existingPromptFileNames(promptsFolder(dataRoot)),
                           [](const QString& root) { return importablePromptFiles(root, false); });
}

QString slugifiedName(const QString& name) {
  static const QRegularExpression dropped(QStringLiteral("[^a-z0-9\\s-]"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  static const QRegularExpression hyphens(QStringLiteral("-{2,}"));
  QString slug = name.toLower();
  slug.remove(dropped).replace(whitespaceRuns(), QStringLiteral("-")).replace(hyphens, QStringLiteral("-"));
  qsizetype start = 0;
  qsizetype end = slug.size();
  while (start < end && slug[start] == QLatin1Char('-')) ++start;
  while (end > start && slug[end - 1] == QLatin1Char('-')) --end;
  slug = slug.mid(start, end - start);
  return slug.isEmpty() ? QStringLiteral("prompt") : slug;
}

namespace {

// A value on one front-matter line: line breaks become spaces (a break would end the line), then
// backslash and double quote are escaped, the two things the reader takes back.
QString quoted(QString value) {
  for (QChar& c : value) {
    const char16_t u = c.unicode();
    if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029) c = QLatin1Char(' ');
  }
  value.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return QLatin1Char('"') + value + QLatin1Char('"');
}

}  // namespace

QString promptFileText(const QString& name, const QString& description, const QString& body) {
  QString text = QStringLiteral("---\nname: ") + quoted(name) + QLatin1Char('\n');
  if (!description.isEmpty()) text += QStringLiteral("description: ") + quoted(description) + QLatin1Char('\n');
  return text + QStringLiteral("---\n\n") + body + QLatin1Char('\n');
}

QString savePromptFile(const QString& dataRoot, const QString& name, const QString& description,
                       const QString& body) {
  const QString failed = QStringLiteral("Failed to save prompt.");
  const QString folder = promptsFolder(dataRoot);
  const QString fileName = slugifiedName(name) + QStringLiteral(".prompt.md");
  const QString target = childPath(folder, fileName);
  const QString exists = fileName + QStringLiteral(" already exists.");
  if (!QDir().mkpath(folder)) return failed;
  if (entryExists(target)) return exists;
  // Written whole under a hidden name first (the scanner skips it), then linked into place: link
  // never replaces, so a file made meanwhile at the target stays as it is.
  QTemporaryFile temp(childPath(folder, QStringLiteral(".new-prompt-XXXXXX")));
  if (!temp.open()) return failed;
  const QByteArray bytes = promptFileText(name, description, body).toUtf8();
  if (temp.write(bytes) != bytes.size() || !temp.flush()) return failed;
  temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                      QFileDevice::ReadOther);
  if (::link(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(target).constData()) == 0)
    return {};
  if (errno == EEXIST) return exists;
  // A file system without hard links: an exclusive create of the target instead.
  QFile direct(target);
  if (!direct.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return entryExists(target) ? exists : failed;
  if (direct.write(bytes) != bytes.size() || !direct.flush()) {
    direct.close();
    QFile::remove(target);
    return failed;
  }
  return {};
}

}  // namespace kivo::prompts
