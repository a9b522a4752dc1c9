/*
 * Mirrors one session's working folder from GlueService into properties, and writes a new choice
 * back. Instances register themselves in a shared set for their lifetime; after a successful
 * write, `choose` refreshes those with the same session id, so the stored value is read back
 * instead of being copied between objects.
 */
#include "Party/Gallery/SessionWorkingFolder.h"

#include <QDir>
#include <set>

#include "Services/Glue/Core/Conversations.h"

namespace kivo {

namespace {
// Every live instance (the GUI thread's): a choice made on one card shows on the others.
std::set<SessionWorkingFolder*>& instances() {
  static std::set<SessionWorkingFolder*> all;
  return all;
}

QString failureText(const GlueService::Failure& f, const char* fallback) {
  return f.error ? QString::fromStdString(*f.error) : QString::fromUtf8(fallback);
}
}  // namespace

SessionWorkingFolder::SessionWorkingFolder(QObject* parent) : QObject(parent) { instances().insert(this); }

SessionWorkingFolder::~SessionWorkingFolder() { instances().erase(this); }

void SessionWorkingFolder::setSessionId(const QString& id) {
  if (id == sessionId_) return;
  sessionId_ = id;
  refresh();
}

QString SessionWorkingFolder::shortName() const {
  if (folder_.isEmpty()) return {};
  // Both paths are cleaned first, so a trailing slash on either does not hide the home folder.
  if (QDir::cleanPath(folder_) == QDir::cleanPath(QDir::homePath())) return QStringLiteral("~");
  const QString name = QDir(folder_).dirName();
  // "/work/app" gives "app"; the root has no last name, so its full path is shown.
  return name.isEmpty() ? folder_ : name;
}

void SessionWorkingFolder::refresh() {
  if (sessionId_.isEmpty()) {
    folder_.clear();
    chosen_ = false;
    emit changed();
    return;
  }
  auto read = GlueService::sessionWorkingDirectory(sessionId_.toStdString());
  if (read) {
    folder_ = QString::fromStdString(read->folder);
    chosen_ = read->chosen;
  } else {
    error_ = failureText(read.error(), "The working folder could not be read");
  }
  emit changed();
}

bool SessionWorkingFolder::choose(const QString& folder) {
  if (sessionId_.isEmpty()) return false;
  const QString text = folder.trimmed();
  // Blank text is passed as no value, not as an empty path.
  auto set = GlueService::setSessionWorkingDirectory(sessionId_.toStdString(),
                                                     text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
  if (!set) {
    error_ = failureText(set.error(), "The working folder could not be set");
    emit changed();
    return false;
  }
  // Cleared before the refreshes, so that an error from reading the folder back stays visible.
  error_.clear();
  // This object is in the set too, so the loop also updates its own folder and emits its
  // `changed`. Looping over a copy keeps instances created by a `changed` handler out of this
  // round.
  const std::set<SessionWorkingFolder*> all = instances();
  for (SessionWorkingFolder* other : all)
    if (other->sessionId_ == sessionId_) other->refresh();
  return true;
}

}  // namespace kivo
