#pragma once
// The prompts folder of the data root: every visible regular file directly inside it that reads as
// UTF-8 is one prompt, named and described by an optional front-matter block. Scanning, the
// imports into it and the file the creation form writes. Stateless; any thread.
#include <QString>
#include <QStringList>
#include <QList>
#include <QSet>

#include "Widgets/Roster/Prompts/LibraryFiles.h"

namespace kivo::prompts {

using PromptEntry = library::LibraryEntry;
using PromptScanResult = library::ScanResult;
using PromptImportSource = library::ImportSource;

QString promptsFolder(const QString& dataRoot);

// The sorted prompts of <dataRoot>/prompts and the folder to watch. Never fails.
PromptScanResult scanPrompts(const QString& dataRoot);

// "code-review.prompt.md" -> "code review": the suffix .prompt.md, .md or .txt (any case) or the
// last extension dropped, "-" and "_" made spaces.
QString defaultName(const QString& fileName);

// The body with its whitespace runs collapsed, at most 100 characters (then cut and "…" added);
// "No description" when blank.
QString fallbackDescription(const QString& body);

// The places other tools keep prompts, in table order.
QList<library::KnownSource> knownImportSources();

// Prompts are text: a file larger than this is not taken (nor read past it).
inline constexpr qint64 kMaxPromptFileBytes = 1024 * 1024;
// More files than this in one import, or the home folder itself, are imported only once asked.
inline constexpr qsizetype kAskAboveFileCount = 200;

// What an import of a chosen file or folder takes, and what it leaves out and why: the file itself,
// or of a folder every visible file met walking it (never through a link or a hidden folder), the
// first of each file name only, that is UTF-8 text without NUL bytes of at most 1 MiB.
struct PromptImportPlan {
  QString source;  // the chosen item's name
  QStringList files;
  int tooLarge = 0;
  int notText = 0;
  int nameNotUtf8 = 0;
  bool homeFolder = false;
};
PromptImportPlan planPromptImport(const QString& path);
// The question to ask before the import (the home folder, or more than kAskAboveFileCount files);
// empty when it may go ahead.
QString promptImportQuestion(const PromptImportPlan& plan);
// Copies the plan's files into the prompts folder of `dataRoot`; the outcome sentence, then what
// was skipped and why.
QString importPlannedPrompts(const PromptImportPlan& plan, const QString& dataRoot);
// The plan's files.
QStringList sourceFilesForImport(const QString& path);

// The file names of the folder's visible regular files.
QSet<QString> existingPromptFileNames(const QString& folder);

// The .prompt.md/.md/.txt files directly inside a folder (or the file itself, when allowed).
QStringList importablePromptFiles(const QString& path, bool includeRootIfFile);

// Copies files into the folder by name, never replacing anything.
library::CopyResult copyPromptFiles(const QStringList& files, const QString& destination);

// Imports a chosen file or folder into the prompts folder of `dataRoot` without asking; the outcome
// sentence.
QString importPrompts(const QString& path, const QString& dataRoot);

// The known sources holding prompt files not yet in the prompts folder, sorted by name.
QList<PromptImportSource> availableImportSources(const QString& dataRoot,
                                                 const QList<library::KnownSource>& known);

// The creation form's file: the slug of a name ("prompt" when nothing is left), and the text.
QString slugifiedName(const QString& name);
QString promptFileText(const QString& name, const QString& description, const QString& body);

// Writes a new prompt file (name, description and body already trimmed) into the prompts folder
// of `dataRoot`; never replaces an entry. Empty on success, else the error for the form's footer.
QString savePromptFile(const QString& dataRoot, const QString& name, const QString& description,
                       const QString& body);

}  // namespace kivo::prompts
