// Kivo's desktop application: the QML module "Kivo" over the core's C interface.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "App/AppAutomation.h"
#include "App/AppDelegate.h"
#include "App/DialogFolders.h"
#include "App/KivoApp.h"
#include "App/MenuBarView.h"
#include "Attic/AppcastParser.h"
#include "Attic/Sections/UpdatesAtticState.h"
#include "Attic/SettingsStorage.h"
#include "Services/Glue/Core/GlueService.h"
#include "Services/Glue/Core/Snapshots.h"
#include "Services/Updates/SoftwareUpdater.h"
#include "Services/Updates/UpdateConfig.h"
#include "Theme/AccentColor.h"

Q_IMPORT_QML_PLUGIN(KivoPlugin)

namespace {

// The snapshot restore's questions and messages as message boxes.
kivo::AppDelegate::Prompts messageBoxPrompts() {
  kivo::AppDelegate::Prompts prompts;
  prompts.confirmRestore = [](const QString& fileName) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Kivo"), QStringLiteral("Restore from Snapshot?"));
    box.setInformativeText("This will restore your Kivo data from \"" + fileName +
                           "\".\n\nA backup of your current data will be created first. This operation cannot "
                           "be undone.");
    QPushButton* restore = box.addButton(QStringLiteral("Restore"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(restore);
  };
  prompts.restoreComplete = [] {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kivo"), QStringLiteral("Restore Complete"));
    box.setInformativeText(QStringLiteral(
        "Your Kivo data has been restored from the snapshot. Please restart Kivo for changes to take effect."));
    QPushButton* restart = box.addButton(QStringLiteral("Restart Now"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == static_cast<QAbstractButton*>(restart);
  };
  prompts.restoreFailed = [] {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kivo"), QStringLiteral("Restore Failed"));
    box.setInformativeText(QStringLiteral("Failed to restore from snapshot. Your original data is unchanged."));
    box.exec();
  };
  prompts.relaunchFailed = [] {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Kivo"), QStringLiteral("Kivo couldn't restart"));
    box.setInformativeText(QStringLiteral("Please quit and open Kivo again for the restored data to take effect."));
    box.exec();
  };
  return prompts;
}

}  // namespace

int main(int argc, char** argv) {
  // The desktop's own file chooser where it offers one: the platform theme is read when the
  // application object is made.
  kivo::useDesktopFileChooser();
  // A widgets application: the alerts are message boxes and the tray menu is a menu.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kivo"));
  // Closing the window is the delegate's (hidden to a tray, or the quit without one); the
  // application runs until it is quit.
  QApplication::setQuitOnLastWindowClosed(false);
  // A relaunch starts only once the instance that asked for it has gone (its database closed).
  kivo::waitForPreviousInstance();

  // One instance per data root: a later launch hands its files to the running one and ends.
  const QStringList files = kivo::launchFiles(QApplication::arguments().mid(1), QDir::currentPath());
  const auto instanceName = kivo::SingleInstance::serverName(kivo::dataRootFromEnvironment().path);
  if (!instanceName)
    kivo::GlueService::printLine("[Kivo] Warning: later launches cannot be handed over: " + instanceName.error().toStdString());
  kivo::SingleInstance instance(instanceName.value_or(QString()));
  switch (instance.handOver(files)) {
    case kivo::SingleInstance::HandOver::Handed:
      kivo::GlueService::printLine("[Kivo] Kivo is already running; handed over to it");
      return 0;
    case kivo::SingleInstance::HandOver::NoAnswer:
      // It still holds the data root: a second core on it must not start.
      kivo::GlueService::printLine("[Kivo] Another instance on this data root does not answer; not starting");
      return 1;
    case kivo::SingleInstance::HandOver::Foreign:
      // Only this user can make the folder: the listener is gone once this launch takes its place.
      kivo::GlueService::printLine("[Kivo] The instance socket was another user's; it was told nothing");
      break;
    case kivo::SingleInstance::HandOver::NoInstance: break;
  }
  if (!instance.listen()) kivo::GlueService::printLine("[Kivo] Warning: could not listen for later launches");
  kivo::KivoApp::quitOnStopSignals();

  // Only when the environment names a driver's socket (the end-to-end tests); before the core, so
  // that the alert of a start the core refused can be driven too.
  kivo::AppAutomation::startIfAsked();

  // The core starts before any window exists. When it cannot, the queued alert is all that runs.
  kivo::KivoApp kivoApp;
  if (!kivoApp.initializeGlue()) {
    QApplication::exec();
    instance.close();
    kivo::KivoApp::terminate(1);
  }

  // The updater: it checks only when the build names a feed and the key its archives are signed with.
  const kivo::UpdateConfig& updateConfig = kivo::UpdateConfig::current();
  kivo::SoftwareUpdater::Setup updaterSetup;
  updaterSetup.currentVersion = updateConfig.shortVersion;
  updaterSetup.install = kivo::updates::runningInstall();
  updaterSetup.publicKey = updateConfig.publicKey;
  updaterSetup.fetchFeed = [](bool forceRefresh) { return kivo::AppcastParser::shared().fetchVersions(forceRefresh); };
  updaterSetup.relaunch = [] { return kivo::KivoApp::relaunch(); };
  updaterSetup.quit = [] { QCoreApplication::exit(0); };
  kivo::SoftwareUpdater updater(std::move(updaterSetup));
  kivo::UpdatesAtticState::setRelaunch([] { return kivo::KivoApp::relaunch(); });
  updater.setAutomaticallyDownloadsUpdates(kivo::SettingsStorage::shared()->autoUpdate());

  kivo::useAccentAsHighlight();
  QQmlApplicationEngine engine;
  engine.rootContext()->setContextProperty(QStringLiteral("appUpdater"), &updater);
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  kivo::KivoApp::prepareEngine(engine);
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
                   Qt::QueuedConnection);
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Main.qml")));

  kivo::AppDelegate delegate(kivo::SettingsStorage::shared(), {});
  delegate.setPrompts(messageBoxPrompts());
  delegate.setRestore([](const QString& path) { return kivo::GlueService::restoreSnapshot(path.toStdString()).value_or(false); });
  delegate.setRelaunch([] {
    if (!kivo::KivoApp::relaunch()) return false;
    QCoreApplication::exit(0);
    return true;
  });
  auto& menuBar = kivo::KivoMenuBarController::shared();
  menuBar.setWindowActivator([&delegate] { delegate.activateMainWindow(); });
  menuBar.configure([&updater] { updater.checkForUpdates(); });
  // "Check for Updates" is enabled only while the updater can check.
  kivo::CheckForUpdatesViewModel checkForUpdates(&updater);
  menuBar.setCheckForUpdatesEnabled(checkForUpdates.canCheckForUpdates());
  QObject::connect(&checkForUpdates, &kivo::CheckForUpdatesViewModel::canCheckForUpdatesChanged, &menuBar,
                   &kivo::KivoMenuBarController::setCheckForUpdatesEnabled);
  if (!updateConfig.feedURL.isEmpty() && updateConfig.publicKey.size() == 32) updater.start();
  const bool tray = menuBar.trayIcon() != nullptr;
  delegate.setTrayAvailable(tray);
  kivo::DesktopSession::shared()->setTrayAvailable(tray);
  if (auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst())) {
    delegate.attachMainWindow(window);
    QObject::connect(window, &QQuickWindow::frameSwapped, &app,
                     [] { kivo::GlueService::printLine("[Kivo] Main window shown"); }, Qt::SingleShotConnection);
  }
  QObject::connect(&instance, &kivo::SingleInstance::launched, &delegate, [&delegate](const QStringList& handed) {
    delegate.activateMainWindow();
    delegate.openFiles(handed);
  });
  QTimer::singleShot(0, &delegate, [&delegate, files] { delegate.openFiles(files); });
  const int code = QApplication::exec();
  // A downloaded update replaces the installation on the way out.
  updater.installPendingOnQuit();
  // terminate() ends the process from here, before the objects of this scope are destroyed, so the
  // socket file goes now.
  instance.close();
  kivo::KivoApp::terminate(code);
}
