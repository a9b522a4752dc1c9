#include "Widgets/Roster/Prompts/LibraryState.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QVariantMap>

namespace kivo::library {

namespace {

// The folder work of every library, on workers that no state waits for: leaving the Prompts or
// Skills section (its state going) never waits on the GUI thread for a scan of a large folder.
QThreadPool& libraryPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool;  // never destroyed: a scan may outlast every state
    p->setMaxThreadCount(2);
    return p;
  }();
  return *pool;
}

QVariantMap entryMap(const LibraryEntry& entry) {
  return {{QStringLiteral("id"), entry.id},
          {QStringLiteral("name"), entry.name},
          {QStringLiteral("description"), entry.description}};
}

}  // namespace

LibraryState::LibraryState(LibraryKind kind, QObject* parent)
    : QObject(parent), kind_(std::move(kind)), schedule_(timerScheduler(this)) {
  connect(&monitor_, &FolderMonitor::reloadRequested, this, &LibraryState::load);
}

LibraryState::~LibraryState() {
  monitor_.stop();
  if (cancel_dismiss_) cancel_dismiss_();
}

void LibraryState::setScheduler(const Scheduler& scheduler) {
  schedule_ = scheduler;
  monitor_.setScheduler(scheduler);
}

void LibraryState::setSearchText(const QString& text) {
  if (text == search_text_) return;
  search_text_ = text;
  emit searchTextChanged();
  emit visibleChanged();
}

QString LibraryState::emptyStateText() const {
  if (entries_.isEmpty() && search_text_.trimmed().isEmpty())
    return QStringLiteral("No %1 yet.").arg(kind_.pluralNoun);
  return QStringLiteral("No %1 match \"%2\".").arg(kind_.pluralNoun, search_text_);
}

QVariantList LibraryState::entryList() const {
  QVariantList out;
  for (const LibraryEntry& entry : entries_) out << entryMap(entry);
  return out;
}

QVariantList LibraryState::visibleList() const {
  QVariantList out;
  for (const LibraryEntry& entry : visibleEntries()) out << entryMap(entry);
  return out;
}

QVariantList LibraryState::importSourceList() const {
  QVariantList out;
  for (const ImportSource& source : sources_)
    out << QVariantMap{{QStringLiteral("name"), source.name},
                       {QStringLiteral("path"), source.rootPath},
                       {QStringLiteral("count"), source.count}};
  return out;
}

void LibraryState::runThenApply(std::function<QString()> work, std::function<void(const QString&)> done) {
  // The work holds nothing of the state; its result is applied on the GUI thread only while the
  // state is still there (looked at there, where it is destroyed).
  libraryPool().start([self = QPointer<LibraryState>(this), work = std::move(work), done = std::move(done)] {
    const QString text = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, done, text] {
          if (self) done(text);
        },
        Qt::QueuedConnection);
  });
}

void LibraryState::load() {
  const QString root = dataRootPath();
  const quint64 generation = ++scan_generation_;
  auto result = std::make_shared<ScanResult>();
  runThenApply(
      [scan = kind_.scan, root, result] {
        *result = scan(root);
        return QString();
      },
      [this, generation, result](const QString&) {
        // A scan started later was applied or will be: an older result would undo it.
        if (generation != scan_generation_) return;
        entries_ = result->entries;
        ++loads_applied_;
        emit entriesChanged();
        emit visibleChanged();
        monitor_.configure(result->watchDirectory);
        refreshImportSources();
      });
}

void LibraryState::refreshImportSources() {
  const QString root = dataRootPath();
  const quint64 generation = ++count_generation_;
  auto counted = std::make_shared<QList<ImportSource>>();
  runThenApply(
      [count = kind_.countSources, root, counted] {
        *counted = count(root);
        return QString();
      },
      [this, generation, counted](const QString&) {
        if (generation != count_generation_) return;
        sources_ = *counted;
        emit importSourcesChanged();
      });
}

void LibraryState::deleteEntry(const QString& id) {
  QString name = id;
  for (const LibraryEntry& entry : entries_)
    if (entry.id == id) name = entry.name;
  // An id is one name inside the library folder, never a path out of it.
  if (id.isEmpty() || id.contains(QLatin1Char('/')) || id == QStringLiteral(".") || id == QStringLiteral(".."))
    return;
  const QString target = childPath(kind_.folder(dataRootPath()), id);
  runThenApply([target, name] { return deleteWithSentence(target, name); },
               [this](const QString& message) {
                 setStatusMessage(message);
                 load();
               });
}

void LibraryState::setStatusMessage(const std::optional<QString>& message) {
  if (message == status_) return;
  status_ = message;
  if (cancel_dismiss_) std::exchange(cancel_dismiss_, nullptr)();
  if (status_) {
    cancel_dismiss_ = schedule_(kStatusDismissMs, [this] {
      cancel_dismiss_ = nullptr;
      setStatusMessage(std::nullopt);
    });
  }
  emit statusMessageChanged();
}

}  // namespace kivo::library
