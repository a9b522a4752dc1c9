#include "Attic/Sections/Ambrel/AmbrelSectionState.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <atomic>
#include <thread>

#include "Environment/PoolTask.h"
#include "Services/Glue/Core/LocalEngine.h"

namespace kivo::attic {

namespace {

using app::ambrel::AmbrelVersion;
using app::ambrel::AmbrelVersionList;

std::atomic<bool> initialRefreshStarted{false};
// Why the last refresh of this run found no list (GUI thread only): a section opened again, which
// does not ask the backend again, says so instead of waiting for a list that is not coming.
QString& lastRefreshFailure() {
  static QString text;
  return text;
}
// Installations under way in this process, whichever section started them.
std::atomic<int> installsRunning{0};

QString qtext(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

// The outcome of a blocking engine call and, when it failed, the calling thread's last error.
struct EngineOutcome {
  bool ok = false;
  std::string error;
};

EngineOutcome engineCall(bool (*call)()) {
  // The error read on failure must be this call's, never an older one of the thread.
  GlueService::clearLastError();
  if (call()) return {true, {}};
  return {false, GlueService::getLastError().value_or("unknown error")};
}

// Logs a failure and gives the text the section shows for it ("" for a success).
QString reportFailure(const char* what, const EngineOutcome& outcome) {
  if (outcome.ok) return {};
  GlueService::printLine(std::string("[AmbrelSettings] ") + what + " failed: " + outcome.error);
  return QString::fromStdString(std::string(what) + " failed: " + outcome.error);
}

}  // namespace

AmbrelSectionState::AmbrelSectionState(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  if (!services_.pause) services_.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  poll_.setInterval(pollIntervalMs);
  connect(&poll_, &QTimer::timeout, this, &AmbrelSectionState::readEngineState);
}

AmbrelSectionState::~AmbrelSectionState() = default;

bool AmbrelSectionState::didInitialVersionRefresh() { return initialRefreshStarted.load(); }
void AmbrelSectionState::resetInitialVersionRefreshForTesting() {
  initialRefreshStarted = false;
  lastRefreshFailure().clear();
}

QStringList AmbrelSectionState::versions() const {
  QStringList out;
  for (const auto& v : available_) out << QString::fromStdString(v.version);
  return out;
}

const AmbrelVersion* AmbrelSectionState::selectedVersion() const {
  if (selectedVersionId_.isEmpty()) return nullptr;
  const std::string id = selectedVersionId_.toStdString();
  for (const auto& v : available_)
    if (v.id == id) return &v;
  return nullptr;
}

void AmbrelSectionState::setSelectedVersionId(const QString& id) {
  if (id == selectedVersionId_) return;
  selectedVersionId_ = id;
  // An agreement holds for the version it was given for only.
  consent_ = {};
  asked_.reset();
  emit changed();
}

bool AmbrelSectionState::showLatestBadge() const {
  const auto* v = selectedVersion();
  return v && !latestVersion_.isEmpty() && QString::fromStdString(v->version) == latestVersion_;
}

bool AmbrelSectionState::showInstallRow() const {
  const auto* v = selectedVersion();
  return v && (installedVersion_.isEmpty() || QString::fromStdString(v->version) != installedVersion_);
}

QString AmbrelSectionState::installLabel() const {
  const auto* v = selectedVersion();
  return v ? QStringLiteral("Install ") + QString::fromStdString(v->version) : QString();
}

bool AmbrelSectionState::canInstall() const { return !isInstalling_ && installsRunning.load() == 0 && services_.installer; }

QStringList AmbrelSectionState::engineButtons() const {
  return isRunning_ ? QStringList{QStringLiteral("Stop"), QStringLiteral("Restart")} : QStringList{QStringLiteral("Start")};
}

void AmbrelSectionState::readEngineState() {
  isRunning_ = GlueService::isAmbrelAvailable();
  installedVersion_ = services_.fetcher ? qtext(services_.fetcher->getInstalledVersion()) : QString();
  emit changed();
}

void AmbrelSectionState::appear() {
  if (available_.empty() && loadError_.isEmpty()) loadError_ = lastRefreshFailure();
  readEngineState();
  loadCachedVersions();
  if (!initialRefreshStarted.exchange(true)) refreshVersions();
  poll_.start();
}

void AmbrelSectionState::disappear() { poll_.stop(); }

void AmbrelSectionState::loadCachedVersions() {
  runOffThreadFor(this, [fetcher = services_.fetcher] { return fetcher ? fetcher->getCachedVersions() : std::nullopt; },
                  [this](std::optional<AmbrelVersionList> list) {
                    // A refreshed list is newer than anything the cache held.
                    if (!list || refreshedOnce_) return;
                    applyList(*list);
                    emit changed();
                  });
}

void AmbrelSectionState::refreshVersions() {
  isRefreshing_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [fetcher = services_.fetcher]() -> std::expected<AmbrelVersionList, std::string> {
        if (!fetcher) return std::unexpected(std::string("Cannot determine home directory"));
        auto got = fetcher->fetchVersions(true);
        if (!got) return std::unexpected(got.error().description());
        return std::move(*got);
      },
      [this](std::expected<AmbrelVersionList, std::string> got) {
        isRefreshing_ = false;
        if (got) {
          refreshedOnce_ = true;
          loadError_.clear();
          lastRefreshFailure().clear();
          applyList(*got);
        } else if (available_.empty()) {
          loadError_ = QString::fromStdString(got.error());
          lastRefreshFailure() = loadError_;
        }
        emit changed();
      });
}

void AmbrelSectionState::applyList(const AmbrelVersionList& list) {
  available_ = list.versions;
  latestVersion_ = qtext(list.latest);
  initializeSelection();
}

void AmbrelSectionState::initializeSelection() {
  if (available_.empty() || selectedVersion()) return;
  const auto find = [this](const QString& version) -> const AmbrelVersion* {
    if (version.isEmpty()) return nullptr;
    for (const auto& v : available_)
      if (QString::fromStdString(v.version) == version) return &v;
    return nullptr;
  };
  const AmbrelVersion* pick = find(installedVersion_);
  if (!pick) pick = find(latestVersion_);
  if (!pick) pick = &available_.front();
  selectedVersionId_ = QString::fromStdString(pick->id);
}

void AmbrelSectionState::startAmbrel() {
  if (isConnecting_) return;
  isConnecting_ = true;
  engineError_.clear();
  emit changed();
  // The environment is changed here, before the job exists, never while core threads read it.
  if (services_.configureLocalBuildOverride) services_.configureLocalBuildOverride();
  runOffThreadFor(this, [] { return engineCall(&GlueService::connectAmbrel); },
                  [this](EngineOutcome outcome) {
                    isConnecting_ = false;
                    engineError_ = reportFailure("Start", outcome);
                    readEngineState();
                  });
}

void AmbrelSectionState::stopAmbrel() {
  if (isConnecting_) return;
  isConnecting_ = true;
  engineError_.clear();
  emit changed();
  runOffThreadFor(this, [] { return engineCall(&GlueService::shutdownAmbrel); },
                  [this](EngineOutcome outcome) {
                    isConnecting_ = false;
                    engineError_ = reportFailure("Stop", outcome);
                    readEngineState();
                  });
}

void AmbrelSectionState::restartAmbrel() {
  if (isConnecting_) return;
  isConnecting_ = true;
  engineError_.clear();
  emit changed();
  if (services_.configureLocalBuildOverride) services_.configureLocalBuildOverride();
  runOffThreadFor(
      this,
      [pause = services_.pause, self = QPointer(this)] {
        const EngineOutcome stopped = engineCall(&GlueService::shutdownAmbrel);
        // The stop half's outcome shows at once; the buttons stay disabled until the start half ends.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, stopped] {
          if (!self) return;
          self->engineError_ = reportFailure("Restart stop", stopped);
          self->readEngineState();
        });
        pause(restartPause);
        return engineCall(&GlueService::connectAmbrel);
      },
      [this](EngineOutcome started) {
        isConnecting_ = false;
        // The start half's outcome is what the engine is left in: a failed stop half before a
        // start that worked is no longer worth showing.
        engineError_ = reportFailure("Restart start", started);
        readEngineState();
      });
}

void AmbrelSectionState::installSelected() {
  const AmbrelVersion* selected = selectedVersion();
  if (!selected || !canInstall()) return;
  isInstalling_ = true;
  installProgress_ = 0;
  installStatus_ = QStringLiteral("Starting...");
  installError_.clear();
  asked_.reset();
  ++installsRunning;
  emit changed();
  runOffThreadFor(
      this,
      [installer = services_.installer, version = *selected, consent = consent_,
       self = QPointer(this)]() -> std::optional<app::ambrel::AmbrelInstallError> {
        auto done = installer->install(version, [self](double fraction, std::string_view status) {
          QMetaObject::invokeMethod(QCoreApplication::instance(), [self, fraction, status = QString::fromUtf8(status.data(), static_cast<qsizetype>(status.size()))] {
            if (!self) return;
            self->installProgress_ = fraction;
            self->installStatus_ = status;
            emit self->changed();
          });
        }, consent);
        --installsRunning;
        if (!done) return done.error();
        return std::nullopt;
      },
      [this](std::optional<app::ambrel::AmbrelInstallError> error) {
        isInstalling_ = false;
        if (error) {
          installError_ = QString::fromStdString(error->description());
          using Kind = app::ambrel::AmbrelInstallError::Kind;
          if (error->kind == Kind::olderVersion || error->kind == Kind::unverified) asked_ = error->kind;
        } else {
          consent_ = {};
          if (services_.installed) services_.installed();
        }
        readEngineState();
      });
}

void AmbrelSectionState::confirmInstall() {
  if (!asked_) return;
  if (*asked_ == app::ambrel::AmbrelInstallError::Kind::olderVersion) consent_.olderVersion = true;
  else consent_.unverified = true;
  asked_.reset();
  installSelected();
}

void AmbrelSectionState::dismissInstallError() {
  installError_.clear();
  asked_.reset();
  emit changed();
}

}  // namespace kivo::attic
