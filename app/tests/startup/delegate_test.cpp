// The application delegate in process: hand-over between instances, the files a launch brings, the
// close button, screen placement, the launch in full screen, snapshot restores and the relaunch.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLocalServer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>

#include "eventually.hpp"
#include <future>
#include <thread>

#include "App/AppDelegate.h"
#include "App/BackgroundJobs.h"
#include "Attic/SettingsStorage.h"

namespace {

using namespace kivo;

using startup_test::eventually;

TEST(SingleInstance, ALaterLaunchHandsItsFilesToTheRunningOne) {
  const QString name = SingleInstance::serverName(QDir::tempPath() + "/kivo-test-" + QString::number(::getpid()));
  using HandOver = SingleInstance::HandOver;
  EXPECT_EQ(SingleInstance(name).handOver({"/x/a.kivo"}), HandOver::NoInstance);  // nobody listening yet
  SingleInstance running(name);
  ASSERT_TRUE(running.listen());
  QSignalSpy launched(&running, &SingleInstance::launched);
  for (const QStringList& files : {QStringList{"/x/a.kivo", "/y/b c.kivo"}, QStringList{}}) {
    HandOver handed = HandOver::NoInstance;
    std::thread later([&] { handed = SingleInstance(name).handOver(files); });
    EXPECT_TRUE(eventually([&] { return !launched.isEmpty(); }));
    later.join();
    EXPECT_EQ(handed, HandOver::Handed);
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.takeFirst().at(0).toStringList(), files);
  }
  // One that takes the connection but never answers (hung) still holds the name: no second start.
  running.close();
  QLocalServer hung;
  ASSERT_TRUE(hung.listen(name));
  HandOver silent = HandOver::Handed;
  std::thread later([&] { silent = SingleInstance(name).handOver({}); });
  EXPECT_TRUE(eventually([&] { return hung.hasPendingConnections(); }));
  later.join();
  EXPECT_EQ(silent, HandOver::NoAnswer);
  // The names differ per data root.
  EXPECT_NE(SingleInstance::serverName("/a"), SingleInstance::serverName("/b"));
  EXPECT_EQ(SingleInstance::serverName("/a/../a"), SingleInstance::serverName("/a"));
}

TEST(LaunchFiles, ArgumentsAndSnapshotExtensionTable) {
  const QStringList arguments = {"-platform", "x.kivo", "/abs/y.KIVO", "file:///abs/z.kivo", "https://h/w.kivo",
                                 "../up/v.kivo", "a.kivo.txt", "--flag"};
  const QStringList files = launchFiles(arguments, "/work/dir");
  EXPECT_EQ(files, (QStringList{"/work/dir/x.kivo", "/abs/y.KIVO", "/abs/z.kivo", "/work/up/v.kivo", "/work/dir/a.kivo.txt"}));
  EXPECT_EQ(snapshotFiles(files), (QStringList{"/work/dir/x.kivo", "/abs/z.kivo", "/work/up/v.kivo"}));
}

TEST(CloseButton, ActionTable) {
  struct Case {
    bool fullScreen, showInDock, tray;
    CloseAction action;
  };
  const Case cases[] = {
      {true, true, true, CloseAction::LeaveFullScreen},  {true, false, false, CloseAction::LeaveFullScreen},
      {false, true, true, CloseAction::Minimize},        {false, true, false, CloseAction::Minimize},
      {false, false, true, CloseAction::Hide},           {false, false, false, CloseAction::Minimize},
  };
  for (const Case& c : cases)
    EXPECT_EQ(closeAction(c.fullScreen, c.showInDock, c.tray), c.action)
        << c.fullScreen << c.showInDock << c.tray;
}

TEST(ScreenPlacement, StableNumbersAndSavedScreenTable) {
  const auto a = screenNumber("DP-1", "Dell U2720Q", "SN1");
  ASSERT_TRUE(a);
  EXPECT_GE(*a, 0);
  EXPECT_EQ(screenNumber("DP-1", "Dell U2720Q", "SN1"), a);
  EXPECT_NE(screenNumber("DP-1", "Dell U2720Q", "SN2"), a);
  EXPECT_EQ(screenNumber("", "", ""), std::nullopt);

  const std::vector<ScreenInfo> two = {{1, QRect(0, 0, 1600, 1000)}, {2, QRect(1600, 0, 2560, 1400)}};
  const std::vector<ScreenInfo> unnamed = {{std::nullopt, QRect(0, 0, 800, 600)}};
  struct Case {
    const char* name;
    std::optional<int> saved;
    std::vector<ScreenInfo> screens;
    QRect frame;
    std::optional<int> remember;
  };
  const Case cases[] = {
      {"saved second screen", 2, two, QRect(1600, 0, 2560, 1400), 2},
      {"saved screen unplugged", 7, two, QRect(0, 0, 1600, 1000), 1},
      {"nothing saved", std::nullopt, two, QRect(0, 0, 1600, 1000), 1},
      {"screen without a number", 1, unnamed, QRect(0, 0, 800, 600), std::nullopt},
      {"no screen", 1, {}, QRect(), std::nullopt},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = placeMainWindow(c.saved, c.screens);
    EXPECT_EQ(p.frame, c.frame) << c.name;
    EXPECT_EQ(p.remember, c.remember) << c.name;
  }
}

struct DelegateFixture : ::testing::Test {
  QTemporaryDir dir;
  QString defaults() const { return dir.filePath("defaults.json"); }
  SettingsStorage settings{dir.filePath("defaults.json"), dir.filePath("autostart")};
};

TEST_F(DelegateFixture, FullScreenOnceAtLaunch) {
  settings.setLaunchInFullScreen(true);
  AppDelegate delegate(&settings, defaults());
  QWindow first, second;
  first.show();
  delegate.attachMainWindow(&first);
  EXPECT_EQ(first.visibility(), QWindow::FullScreen);
  // Covering the screen even where nothing carries out the full-screen request.
  ASSERT_NE(first.screen(), nullptr);
  EXPECT_EQ(first.geometry(), first.screen()->geometry());
  EXPECT_TRUE(delegate.didApplyLaunchFullScreen());
  second.show();
  delegate.attachMainWindow(&second);
  EXPECT_NE(second.visibility(), QWindow::FullScreen);
}

TEST_F(DelegateFixture, WindowFillsTheScreenAndTheScreenIsRemembered) {
  settings.setLaunchInFullScreen(false);
  AppDelegate delegate(&settings, defaults());
  QWindow window;
  window.show();
  delegate.attachMainWindow(&window);
  EXPECT_NE(window.visibility(), QWindow::FullScreen);
  EXPECT_EQ(window.frameGeometry(), window.screen()->availableGeometry());
  EXPECT_EQ(delegate.savedScreenNumber(), screenNumber(window.screen()));
}

TEST_F(DelegateFixture, CloseButtonKeepsTheWindow) {
  struct Case {
    const char* name;
    bool fullScreen, showInDock, tray;
    bool visible;
    QWindow::Visibility visibility;
  };
  const Case cases[] = {
      {"full screen is left", true, false, true, true, QWindow::Windowed},
      {"shown in the task bar: minimised", false, true, true, true, QWindow::Minimized},
      {"tray: hidden", false, false, true, false, QWindow::Hidden},
      {"no tray: minimised", false, false, false, true, QWindow::Minimized},
  };
  for (const Case& c : cases) {
    settings.setShowInDock(c.showInDock);
    settings.setLaunchInFullScreen(false);
    AppDelegate delegate(&settings, defaults());
    delegate.setTrayAvailable(c.tray);
    QWindow window;
    delegate.attachMainWindow(&window);
    if (c.fullScreen)
      window.showFullScreen();
    else
      window.showNormal();
    window.close();  // the close button
    EXPECT_EQ(window.isVisible(), c.visible) << c.name;
    EXPECT_EQ(window.visibility(), c.visibility) << c.name;
    if (c.visibility == QWindow::Minimized || !c.visible) {
      delegate.activateMainWindow();  // the tray's "Open Kivo" brings it back
      EXPECT_TRUE(window.isVisible()) << c.name;
      EXPECT_EQ(window.visibility(), QWindow::Windowed) << c.name;
    }
  }
}

TEST_F(DelegateFixture, SnapshotRestoreAnswers) {
  struct Case {
    const char* name;
    QStringList files;
    bool confirm;
    bool restoreOk;
    bool restartNow;
    bool relaunchOk;
    QStringList expected;  // the prompts and calls, in order
  };
  const Case cases[] = {
      {"cancel", {"/s/x.kivo"}, false, true, false, false, {"confirm x.kivo"}},
      {"other extensions ignored", {"/s/x.KIVO", "/s/y.zip"}, true, true, true, true, {}},
      {"restore, later", {"/s/x.kivo"}, true, true, false, false, {"confirm x.kivo", "restore /s/x.kivo", "complete"}},
      {"restore, restart now",
       {"/s/x.kivo"}, true, true, true, true, {"confirm x.kivo", "restore /s/x.kivo", "complete", "relaunch"}},
      {"restart that cannot start",
       {"/s/x.kivo"}, true, true, true, false,
       {"confirm x.kivo", "restore /s/x.kivo", "complete", "relaunch", "relaunch failed"}},
      {"failure", {"/s/x.kivo"}, true, false, false, false, {"confirm x.kivo", "restore /s/x.kivo", "failed"}},
      {"two files in turn",
       {"/s/a.kivo", "/s/b.kivo"}, true, true, false, false,
       {"confirm a.kivo", "restore /s/a.kivo", "complete", "confirm b.kivo", "restore /s/b.kivo", "complete"}},
  };
  for (const Case& c : cases) {
    AppDelegate delegate(&settings, defaults());
    QStringList calls;
    bool offGuiThread = true;
    QThread* gui = QThread::currentThread();
    delegate.setPrompts({[&](const QString& f) { calls << "confirm " + f; return c.confirm; },
                         [&] { calls << "complete"; return c.restartNow; }, [&] { calls << "failed"; },
                         [&] { calls << "relaunch failed"; }});
    delegate.setRestore([&, c](const QString& path) {
      offGuiThread = offGuiThread && QThread::currentThread() != gui;
      QMetaObject::invokeMethod(qApp, [&calls, path] { calls << "restore " + path; }, Qt::BlockingQueuedConnection);
      return c.restoreOk;
    });
    delegate.setRelaunch([&, c] { calls << "relaunch"; return c.relaunchOk; });
    QSignalSpy finished(&delegate, &AppDelegate::restoreFinished);
    delegate.openFiles(c.files);
    EXPECT_TRUE(eventually([&] { return !delegate.restoreRunning(); })) << c.name;
    EXPECT_EQ(calls, c.expected) << c.name;
    EXPECT_TRUE(offGuiThread) << c.name;
  }
}

// The new instance gets our pid and our arguments as a list, never a shell text.
TEST(Relaunch, StartsTheProgramWithOurPidAndArguments) {
  QTemporaryDir dir;
  const QString out = dir.filePath("out");
  const QString recorder = dir.filePath("recorder");
  {
    QFile script(recorder);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s|%s|%s' \"$KIVO_WAIT_FOR_PID\" \"$1\" \"$2\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
  }
  QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(relaunchAfterExit(recorder, {"--a b", "$(touch x)"}));
  ASSERT_TRUE(eventually([&] { return QFile::exists(recorder + ".out"); }));
  QFile result(recorder + ".out");
  ASSERT_TRUE(result.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(result.readAll()), QString::number(QCoreApplication::applicationPid()) + "|--a b|$(touch x)");
  EXPECT_FALSE(QFile::exists(dir.filePath("x")));
  EXPECT_FALSE(relaunchAfterExit(dir.filePath("missing"), {}));
}

TEST(BackgroundJobs, StopRefusesNewJobsAndAwaitsRunningOnes) {
  QThreadPool pool;
  BackgroundJobs jobs(&pool);
  std::atomic<bool> finished{false};
  std::promise<void> release;
  auto released = release.get_future().share();
  ASSERT_TRUE(jobs.start([&, released] {
    released.wait();
    finished = true;
  }));
  release.set_value();
  EXPECT_TRUE(jobs.stop(20000));
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(jobs.stopped());
  bool ran = false;
  EXPECT_FALSE(jobs.start([&] { ran = true; }));
  pool.waitForDone();
  EXPECT_FALSE(ran);
}

}  // namespace
