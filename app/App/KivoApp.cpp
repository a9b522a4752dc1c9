#include "App/KivoApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QWindow>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

#include "App/AppDelegate.h"
#include "App/BackgroundJobs.h"
#include "App/CliLink.h"
#include "App/IntegrationReconnect.h"
#include "App/StartRecovery.h"
#include "Attic/Sections/Ambrel/AmbrelSectionState.h"
#include "Attic/Sections/Ambrel/EngineLaunchInstall.h"
#include "Attic/Sections/Ambrel/EngineLaunchStatus.h"
#include "Attic/SettingsStorage.h"
#include "Attic/UserDefaults.h"
#include "Console/ConsoleStores.h"
#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Cockpit/WidgetSnapshotCoordinator.h"
#include "LifeMap/LifeMapWidget.h"
#include "LifeMap/ScreenshotCommand.h"
#include "Moves/Card/MoveCardState.h"
#include "Party/State/PartyBridge.h"
#include "Party/State/SignInWaits.h"
#include "Services/AgentMonitor.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Entries/EntryService.h"
#include "Services/Moves/MoveService.h"
#include "Services/Moves/MoveSources.h"
#include "Timeline/EntryBrowser/EntryBrowserModel.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Graph.h"
#include "Services/Glue/Core/Integrations.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/McpServer.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "Services/Glue/Core/Snapshots.h"
#include "Services/Glue/Qt/BridgeCommands.h"
#include "Services/Glue/Qt/GlueBridge.h"
#include "Services/Glue/Qt/GlueEvents.h"
#include "Services/RegistryIcons/RegistryIconCache.h"
#include "Stores/ActionStore.h"
#include "Stores/AgentStore.h"
#include "Stores/GraphStore.h"
#include "Stores/TimelineStore.h"
#include "Widgets/Actions/ActionsWidget.h"
#include "Widgets/Command/CommandWidget.h"
#include "Widgets/Core/HUDState.h"
#include "Widgets/Roster/AgentCreate/AgentCreateScreen.h"
#include "Widgets/Timeline/TimelineWidget.h"
#include "Widgets/Roster/AgentDetail/AgentDetailSections.h"
#include "Widgets/Roster/AgentDetail/HarnessSectionRegistration.h"
#include "Widgets/Roster/AgentDetail/PartyPromptEditor.h"
#include "Widgets/Roster/Prompts/PromptCreateForm.h"
#include "Widgets/Roster/RosterWidget.h"
#include "Moves/MoveBrowserModel.h"
#include "base/log.hpp"
#include "core/db/sync/schedule.hpp"
#include "glue.h"

namespace kivo {

void KivoApp::logLine(const QString& text) { GlueService::printLine(("[Kivo] " + text).toStdString()); }

std::string KivoApp::lastErrorOr(const char* fallback) { return GlueService::getLastError().value_or(fallback); }

DataRootChoice chooseDataRoot(const std::optional<QString>& environment, const QString& home) {
  const QString trimmed = environment ? environment->trimmed() : QString();
  if (trimmed.isEmpty()) return {QDir(home).filePath(QStringLiteral("Kivo")), false};
  if (trimmed == QStringLiteral("~")) return {home, true};
  if (trimmed.startsWith(QStringLiteral("~/"))) return {home + trimmed.mid(1), true};
  return {trimmed, true};
}

std::optional<QString> registryKeyFromInfo(const QByteArray& infoJson) {
  const QJsonValue key = QJsonDocument::fromJson(infoJson).object().value(QStringLiteral("SupabaseAnonKey"));
  if (!key.isString() || key.toString().isEmpty()) return std::nullopt;
  return key.toString();
}

DataRootChoice dataRootFromEnvironment() {
  std::optional<QString> environment;
  if (qEnvironmentVariableIsSet("KIVO_DATA_ROOT")) environment = qEnvironmentVariable("KIVO_DATA_ROOT");
  return chooseDataRoot(environment, QDir::homePath());
}

namespace {

// The timeline's entries load from here on and reload on every entry event; the cockpit's corner
// pictures follow them and the graph's loads, the timeline's picture is kept by its store, and the
// overlay deletes entries through the core.
void startSnapshotSources() {
  auto sources = cockpit::widgetSnapshotSources();
  sources.entries = EntryService::shared();
  sources.graph = GraphStore::shared();
  sources.timeline = TimelineStore::shared();
  sources.moves = new InboundMoveChanges(*MoveService::shared());
  cockpit::setWidgetSnapshotSources(sources);
  OverlayController::sharedServices().deleteEntry = deleteEntryInCore;
}

// Agents made or changed outside the application (the command line, an agent over the local API)
// reach the roster within a few seconds: the core announces no such change, so the roster is read
// again on a timer. A read that finds nothing new changes no row.
void followRosterChanges() {
  auto* timer = new QTimer(qApp);
  timer->setTimerType(Qt::CoarseTimer);
  QObject::connect(timer, &QTimer::timeout, qApp, [] { (void)AgentStore::shared().load(); });
  timer->start(3'000);
}

}  // namespace

bool KivoApp::initializeGlue() {
  root_ = dataRootFromEnvironment();
  logLine(root_.overridden ? "KIVO_DATA_ROOT override: using " + root_.path : "Production mode: using " + root_.path);
  const QByteArray path = root_.path.toUtf8();
  // Asked before the core builds the structure, so it tells whether this start is the first.
  firstRun_ = glue_is_first_run(path.constData());
  // glue_init applies a restore staged by an earlier run before the store opens and gives the
  // canvas the life graph.
  if (glue_init(path.constData()) != 0) {
    const QString error = QString::fromStdString(lastErrorOr("unknown"));
    logLine("Init failed: " + error);
    showInitFailureAlert(error);
    return false;
  }
  logLine("Glue initialized successfully at " + root_.path);
  if (firstRun_) logLine("First run detected - created the data folder " + root_.path);

  startRegistrySync();
  if (!runSmokeTest()) terminate(1);

  BackgroundJobs::shared().start([] { (void)GlueService::autoSnapshot(); });
  RegistryIconCache::warmInstalledRegistryIconCache();

  GlueService::registerEventCallback();
  // Waits for the browser are followed from the first one, before any view asks for them.
  (void)SignInWaits::shared();
  // The bridge's bodies are in place before the core can call them.
  GlueService::installBridgeCommands({SettingsStorage::shared(), HUDState::shared(), partyBridgeStore()});
  registerScreenshotCommand();
  GlueService::registerAppBridge();
  if (auto started = GlueService::startMcpServer(GlueService::defaultMcpPort()); !started) showMcpServerNotice(started.error());
  // Made now so that its observers of core events see every change from here on.
  GraphStore::shared();
  startSnapshotSources();
  initializeInference();
  autoReconnectIntegrations();

  console::setConsoleStores({&AgentMonitor::shared(), new PendingMoveCount(*MoveService::shared()), ActionStore::shared()});
  (void)AgentStore::shared().load();
  followRosterChanges();
  return true;
}

void KivoApp::startRegistrySync() {
  QFile info(QStringLiteral(":/kivo/AppInfo.json"));
  const auto key = registryKeyFromInfo(info.open(QIODevice::ReadOnly) ? info.readAll() : QByteArray());
  if (!key) {
    // Without the maker's backend the core applies the catalog shipped with the program instead,
    // through the same first-run steps.
    logLine(QStringLiteral("SupabaseAnonKey missing from the build's AppInfo.json; applying the shipped catalog"));
    startRegistrySchedule(firstRun_, false);
    return;
  }
  if (!GlueService::setSyncAnonKey(key->toStdString())) {
    logLine("Failed to set sync anon key: " + QString::fromStdString(lastErrorOr("unknown")));
    return;
  }
  startRegistrySchedule(firstRun_, true);
}

namespace {
db::sync::SyncSchedule* registrySchedule = nullptr;  // GUI thread only
}  // namespace

void KivoApp::startRegistrySchedule(bool firstRun, bool daily) {
  cancelBackgroundRegistrySyncTimer();
  // The core's schedule on a thread of its own; each round ends with a roster refresh on the GUI
  // thread (a backend that did not answer leaves the shipped catalog's rows in its place).
  registrySchedule = new db::sync::SyncSchedule(
      runRegistrySync, {.first_run = firstRun, .daily = daily, .after_round = [] {
                          QMetaObject::invokeMethod(qApp, [] { (void)AgentStore::shared().refresh(); }, Qt::QueuedConnection);
                        }});
}

void KivoApp::cancelBackgroundRegistrySyncTimer() {
  if (!registrySchedule) return;
  // A run that outlives the bound ends on its own; its object is then left to it.
  if (registrySchedule->stop(std::chrono::milliseconds(kBackgroundJobsWaitMs)))
    delete registrySchedule;
  else
    logLine(QStringLiteral("Shutdown: a registry sync is still running"));
  registrySchedule = nullptr;
}

bool KivoApp::runRegistrySync(db::sync::SyncOccasion occasion) {
  using db::sync::SyncOccasion;
  if (BackgroundJobs::shared().stopped()) return false;
  if (occasion == SyncOccasion::daily) logLine(QStringLiteral("Background registry sync (24h timer)"));
  const auto result = GlueService::syncRegistry(db::sync::sync_event(occasion));
  if (occasion == SyncOccasion::first_launch) {
    if (result)
      logLine(QStringLiteral("First-launch activation event sent"));
    else
      logLine("First-launch activation sync failed: " + QString::fromStdString(result.error().error.value_or("unknown")));
    return result.has_value();
  }
  if (!result) {
    logLine("Registry sync failed: " + QString::fromStdString(result.error().error.value_or("unknown")));
    return false;
  }
  logLine(QStringLiteral("Registry sync completed: %1 agents, %2 models").arg(result->agents_upserted).arg(result->models_upserted));
  return true;
}

bool KivoApp::runSmokeTest() {
  if (!glue_is_initialized()) {
    logLine(QStringLiteral("SMOKE TEST FAILED: glue_is_initialized() returned false after successful init"));
    return false;
  }
  const auto nodes = GlueService::getNodes("category");
  if (nodes) {
    logLine(QStringLiteral("Smoke test passed: Glue is operational, JSON schema validated"));
    return true;
  }
  if (nodes.error().kind == GlueService::FailureKind::Decode)
    logLine("SMOKE TEST FAILED: JSON decode error (app/core schema mismatch?): " +
            QString::fromStdString(nodes.error().error.value_or("")));
  else
    logLine("SMOKE TEST FAILED: glue_get_nodes() returned null. Error: " +
            QString::fromStdString(nodes.error().error.value_or("Unknown error")));
  return false;
}

void KivoApp::initializeInference() {
  logLine(installCliSymlinkIfNeeded(defaultCliLinkPlaces()));
  if (!GlueService::initializeInference(KeychainService::getCredentialCallback,
                                        KeychainService::setCredentialCallback)) {
    logLine("Warning: Inference initialization failed: " + QString::fromStdString(lastErrorOr("unknown")));
    return;
  }
  logLine(QStringLiteral("Inference initialized with Keychain credential store"));
  SettingsStorage* settings = SettingsStorage::shared();
  if (!settings->autoStartAmbrel()) {
    logLine(QStringLiteral("Ambrel auto-start disabled in settings"));
    return;
  }
  BackgroundJobs::shared().start([settings] {
    settings->configureLocalBuildOverride();
    auto fetcher = attic::AmbrelSectionState::sharedFetcher();
    auto installer = attic::AmbrelSectionState::sharedInstaller();
    if (fetcher && installer) {
      // The core would download a missing engine on connect, at every launch: the launch installs
      // it here instead, so that a failure is tried once and not retried unasked. Nobody asked
      // for it, so nothing opens over the cockpit: the local engine section shows the failure.
      auto defaults = openUserDefaults();
      const auto ready = attic::installEngineAtLaunch(*fetcher, *installer, *defaults, attic::AmbrelSectionState::hasReleaseSource());
      QMetaObject::invokeMethod(qApp, [] { attic::EngineLaunchStatus::shared()->reload(); }, Qt::QueuedConnection);
      using Kind = attic::EngineLaunchInstall::Kind;
      switch (ready.kind) {
        case Kind::failed:
          logLine(QString::fromStdString(ready.notice));
          return;
        case Kind::skipped:
          logLine(QStringLiteral("Local engine not installed; its last download failed, so it is left to the settings"));
          return;
        case Kind::unavailable:
          logLine(QStringLiteral("Local engine not installed and the build names no place to fetch it from; not started"));
          return;
        case Kind::present:
        case Kind::installed: break;
      }
    }
    if (GlueService::connectAmbrel())
      logLine(QStringLiteral("Connected to Ambrel inference engine"));
    else
      logLine("Warning: Failed to connect to Ambrel: " + QString::fromStdString(lastErrorOr("unknown")));
  });
}

void KivoApp::showMcpServerNotice(const GlueService::Failure& failure) {
  showNotice(QStringLiteral("Kivo's local server is not running"), QString::fromStdString(GlueService::mcpServerNotice(failure)));
}

void KivoApp::showNotice(const QString& title, const QString& text) {
  logLine(text);
  // Not modal: the app works on without what failed. Queued to the GUI thread from any thread.
  QMetaObject::invokeMethod(qApp, [title, text] {
    auto* notice = new QMessageBox(QMessageBox::Warning, QStringLiteral("Kivo"), title);
    notice->setInformativeText(text);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setModal(false);
    notice->show();
  }, Qt::QueuedConnection);
}

void KivoApp::showInitFailureAlert(const QString& error) {
  const QString dataDir = root_.path;
  QTimer::singleShot(0, qApp, [error, dataDir] {
    const StartRecovery ways = startRecoveryFor(dataDir, error);
    QMessageBox alert(QMessageBox::Critical, QStringLiteral("Kivo"), QStringLiteral("Kivo couldn't start"));
    alert.setInformativeText(startFailureText(error, dataDir, ways));
    QPushButton* restore = ways.snapshotPath.isEmpty() ? nullptr : alert.addButton(restoreButtonText(ways), QMessageBox::AcceptRole);
    QPushButton* aside = ways.graphDamaged ? alert.addButton(QStringLiteral("Set the damaged graph aside and start with an empty one"),
                                                             QMessageBox::AcceptRole)
                                           : nullptr;
    QPushButton* dbAside = ways.databaseDamaged
                               ? alert.addButton(QStringLiteral("Set the damaged kivo.db aside and start with an empty one"),
                                                 QMessageBox::AcceptRole)
                               : nullptr;
    QPushButton* retry = alert.addButton(QStringLiteral("Retry"), QMessageBox::AcceptRole);
    alert.addButton(QStringLiteral("Quit"), QMessageBox::RejectRole);
    alert.exec();
    const QAbstractButton* clicked = alert.clickedButton();
    QString failed;
    if (restore && clicked == restore) failed = restoreLatestSnapshot(dataDir, ways);
    if (aside && clicked == aside) failed = setDamagedGraphAside(dataDir);
    if (dbAside && clicked == dbAside) failed = setDamagedDatabaseAside(dataDir);
    if (!failed.isEmpty()) {
      logLine("Start recovery failed: " + failed);
      QMessageBox::critical(nullptr, QStringLiteral("Kivo"), failed);
    }
    // A new instance with our own arguments, never through a shell; it starts once we have gone,
    // and the way out chosen takes effect there.
    const bool relaunchNow = failed.isEmpty() && (clicked == retry || (restore && clicked == restore) || (aside && clicked == aside) ||
                                               (dbAside && clicked == dbAside));
    if (relaunchNow && !relaunch()) logLine(QStringLiteral("Relaunch failed"));
    QCoreApplication::exit(0);
  });
}

namespace {
int stopSignalPipe[2] = {-1, -1};
void onStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(stopSignalPipe[1], &byte, 1);
}
}  // namespace

void KivoApp::quitOnStopSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(stopSignalPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(stopSignalPipe[0], &byte, 1);
    logLine(QStringLiteral("Stop signal received; quitting"));
    QCoreApplication::exit(0);
  });
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void KivoApp::prepareEngine(QQmlEngine& engine) {
  // A view that fails to register leaves its place empty in the window: say which one.
  const struct {
    const char* name;
    bool (*registerViews)(QQmlEngine*);
  } registrations[] = {
      {"LifeMap widget", registerLifeMapWidget},
      {"entry browser", registerEntryBrowser},
      {"Actions widget", registerActionsWidget},
      {"agent creation", registerAgentCreation},
      {"Timeline widget", registerTimelineWidget},
      {"agent detail", registerAgentDetailView},
      {"harness section", registerHarnessSection},
      {"party prompt section", registerPartyPromptSection},
      {"prompt creation", registerPromptCreation},
      {"Roster widget", registerRosterWidget},
      {"Command widget", registerCommandWidget},
      {"move browser", registerMoveBrowser},
      {"move card", registerMoveCard},
  };
  for (const auto& r : registrations)
    if (!r.registerViews(&engine)) logLine(QStringLiteral("Error: the %1 views could not be registered").arg(QLatin1String(r.name)));
}

void KivoApp::endRemainingChildren() {
  // The core stops the programs it started, but one still in its start-up handshake can outlive it;
  // nothing of ours may run on after we have gone.
  const QString self = QString::number(::getpid());
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    const pid_t pid = static_cast<pid_t>(entry.toInt(&isPid));
    if (!isPid) continue;
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (rest.size() > 1 && rest[0] != "Z" && QString::fromLatin1(rest[1]) == self) ::kill(pid, SIGTERM);
  }
}

bool KivoApp::relaunch() {
  // Files opened with this launch are not opened again.
  QStringList options;
  for (const QString& argument : QCoreApplication::arguments().mid(1))
    if (argument.startsWith('-')) options.push_back(argument);
  return relaunchAfterExit(QCoreApplication::applicationFilePath(), options);
}

void KivoApp::terminate(int code) {
  // The quit path: out of sight at once, then no new background job, the running ones awaited
  // (bounded), the timer cancelled, and the core stopped last.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    for (QWindow* window : QGuiApplication::topLevelWindows()) window->hide();
  // A job that waits on a sign-in's server (the start-up's reconnect renewing its tokens) is not
  // waited for: the sign-ins end as their Cancel ends them, and the job with them.
  if (!BackgroundJobs::shared().stop(kBackgroundJobsWaitMs, [] { GlueService::endSignIns(); }))
    logLine(QStringLiteral("Shutdown: background jobs still running; stopping the core anyway"));
  cancelBackgroundRegistrySyncTimer();
  if (glue_deinit() != 0) logLine("Shutdown: " + QString::fromStdString(lastErrorOr("unknown")));
  endRemainingChildren();
  base::log::flush();
  // The core has ended every thread and child of its own by now, so the process leaves as any other:
  // static destructors and exit handlers run.
  std::exit(code);
}

}  // namespace kivo
