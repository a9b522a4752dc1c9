// The end-to-end driver reads and clicks the scene as the next frame shows it: an item a
// positioner has yet to move is reported, and hit, where the layout puts it.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "App/AppAutomation.h"
#include "testing/temp_dir.hpp"

namespace {

// A column whose hidden rows show later, one of them a column of its own, above the row the
// driver looks for; that row counts the clicks it takes.
constexpr const char* kScene = R"(
import QtQuick
Column {
    width: 200
    Rectangle { width: 200; height: 40 }
    Rectangle { objectName: "grows"; visible: false; width: 200; height: 60 }
    Column {
        Rectangle { objectName: "inner"; visible: false; width: 200; height: 30 }
        Rectangle { width: 200; height: 10 }
    }
    Rectangle {
        objectName: "target"
        property int clicks: 0
        width: 200; height: 20
        MouseArea { anchors.fill: parent; onClicked: parent.clicks++ }
    }
}
)";

struct Scene {
  testing_support::TempDir dir;
  QQmlEngine engine;
  QQuickWindow window;
  std::unique_ptr<QQuickItem> root;
  kivo::AppAutomation* driver = nullptr;

  Scene() {
    qputenv("KIVO_AUTOMATION_SOCKET", (dir.path() / "automation.sock").string().c_str());
    driver = kivo::AppAutomation::startIfAsked();
    QQmlComponent component(&engine);
    component.setData(kScene, QUrl());
    root.reset(qobject_cast<QQuickItem*>(component.create()));
    EXPECT_TRUE(root) << component.errorString().toStdString();
    root->setParentItem(window.contentItem());
    window.resize(200, 300);
    window.show();
  }
  QQuickItem* item(const char* name) { return root->findChild<QQuickItem*>(name); }
  QJsonObject found(const char* name) {
    const QJsonArray items = driver->handle({{"op", "find"}, {"name", name}}).value("items").toArray();
    return items.isEmpty() ? QJsonObject() : items.first().toObject();
  }
};

TEST(AppAutomation, FindsAndClicksAnItemWhereItsPendingLayoutPutsIt) {
  Scene scene;
  ASSERT_TRUE(scene.driver);
  ASSERT_TRUE(scene.root);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
  QQuickItem* target = scene.item("target");
  ASSERT_TRUE(target);
  ASSERT_TRUE(QTest::qWaitFor([&] { return target->y() == 50; }));

  // Two rows show, one of them inside the inner column, with no frame between: the outer column
  // places the target only after the inner one has grown. A click where the layout puts it
  // reaches it (the point was free before).
  scene.item("grows")->setVisible(true);
  scene.item("inner")->setVisible(true);
  const QJsonObject answer = scene.driver->handle({{"op", "click"}, {"window", 0}, {"x", 100}, {"y", 40 + 60 + 30 + 10 + 10}});
  EXPECT_TRUE(answer.value("ok").toBool());
  EXPECT_EQ(target->property("clicks").toInt(), 1);

  // A row hides again: the target is reported where the column moves it.
  scene.item("grows")->setVisible(false);
  const QJsonObject item = scene.found("target");
  EXPECT_EQ(item.value("y").toDouble(), 40 + 30 + 10);
  EXPECT_EQ(item.value("height").toDouble(), 20);
  // Nothing was left for the frame to move.
  QCoreApplication::processEvents();
  EXPECT_EQ(target->y(), 80);
}

// A turn of the wheel over a list scrolls it as a person's wheel does: down for a negative turn,
// back up for a positive one.
TEST(AppAutomation, AWheelTurnOverAListScrollsIt) {
  Scene scene;
  ASSERT_TRUE(scene.driver);
  QQmlComponent component(&scene.engine);
  component.setData(R"(
import QtQuick
Flickable {
    objectName: "list"
    width: 200; height: 100
    contentHeight: 1000
    boundsBehavior: Flickable.StopAtBounds
    Column { Repeater { model: 20; Rectangle { width: 200; height: 50 } } }
}
)", QUrl());
  std::unique_ptr<QQuickItem> list(qobject_cast<QQuickItem*>(component.create()));
  ASSERT_TRUE(list) << component.errorString().toStdString();
  list->setParentItem(scene.window.contentItem());
  list->setY(200);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
  EXPECT_TRUE(scene.driver->handle({{"op", "wheel"}, {"name", "list"}, {"dy", -120}}).value("ok").toBool());
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->property("contentY").toDouble() > 0; }));
  const double down = list->property("contentY").toDouble();
  EXPECT_TRUE(scene.driver->handle({{"op", "wheel"}, {"window", 0}, {"x", 100}, {"y", 250}, {"dy", 120}}).value("ok").toBool());
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->property("contentY").toDouble() < down; }));
  EXPECT_FALSE(scene.driver->handle({{"op", "wheel"}, {"name", "nothing"}, {"dy", -120}}).value("ok").toBool());
}

namespace fs = std::filesystem;

// A socket file as a process that ended without removing it leaves it.
void leaveSocketAt(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// What lies at a path, as lstat sees it: its kind, and a symlink's target or a file's bytes.
std::string whatIsAt(const fs::path& path) {
  const fs::file_status st = fs::symlink_status(path);
  if (fs::is_symlink(st)) return "symlink to " + fs::read_symlink(path).string();
  if (fs::is_regular_file(st)) {
    std::ifstream in(path);
    return "file " + std::string(std::istreambuf_iterator<char>(in), {});
  }
  if (fs::is_socket(st)) return "socket";
  if (fs::is_directory(st)) return "folder";
  return fs::exists(st) ? "other" : "nothing";
}

long entries(const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

// One request over the socket at `path`, as the end-to-end tests send it.
QJsonObject ask(const QString& path, const QJsonObject& request) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(5000)) return {{"error", socket.errorString()}};
  socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
  if (!QTest::qWaitFor([&] { return socket.canReadLine(); }, 5000)) return {{"error", "no answer"}};
  return QJsonDocument::fromJson(socket.readLine()).object();
}

// Anything at the path, even a symlink to nothing, is refused and left as it is: never replaced by
// the socket, never followed.
TEST(AppAutomation, RefusesAnyPathThatAlreadyExistsAndLeavesItAsItIs) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "automation.sock";
  const fs::path target = dir.path() / "elsewhere.sock";
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"dangling symlink", [&] { fs::create_symlink(target, path); }},
      {"file", [&] { std::ofstream(path) << "kept"; }},
      {"socket left behind", [&] { leaveSocketAt(path); }},
      {"folder", [&] { fs::create_directory(path); }},
  };
  qputenv("KIVO_AUTOMATION_SOCKET", path.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    const std::string before = whatIsAt(path);
    EXPECT_EQ(kivo::AppAutomation::startIfAsked(), nullptr);
    EXPECT_EQ(whatIsAt(path), before);
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_EQ(entries(dir.path()), 1) << "nothing else is left beside it";
    fs::remove_all(path);
  }
}

// A relative path is made in the working folder where it was checked, for this user alone; it
// answers there, and it is gone once the driver stops, so the next start succeeds.
TEST(AppAutomation, MakesARelativePathInTheWorkingFolderAndRemovesItAtStop) {
  testing_support::TempDir dir;
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.path().string())));
  qputenv("KIVO_AUTOMATION_SOCKET", "relative.sock");
  kivo::AppAutomation* driver = kivo::AppAutomation::startIfAsked();
  ASSERT_TRUE(QDir::setCurrent(before));
  ASSERT_TRUE(driver);
  const fs::path made = dir.path() / "relative.sock";
  EXPECT_EQ(whatIsAt(made), "socket");
  EXPECT_EQ(whatIsAt(fs::path(QDir::tempPath().toStdString()) / "relative.sock"), "nothing");
  EXPECT_EQ(entries(dir.path()), 1);
  struct stat st {};
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The working folder has changed since: the socket still answers where it was made.
  const QJsonObject answer = ask(QString::fromStdString(made.string()), {{"op", "windows"}});
  EXPECT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();

  driver->stop();
  EXPECT_EQ(whatIsAt(made), "nothing");
  qputenv("KIVO_AUTOMATION_SOCKET", made.c_str());
  kivo::AppAutomation* again = kivo::AppAutomation::startIfAsked();
  ASSERT_TRUE(again);
  EXPECT_EQ(whatIsAt(made), "socket");
  again->stop();
  EXPECT_EQ(whatIsAt(made), "nothing");
}

// Stopping removes only the socket it made: a file put in its place since is left alone.
TEST(AppAutomation, StopLeavesAFileThatTookTheSocketsPlace) {
  testing_support::TempDir dir;
  const fs::path path = dir.path() / "automation.sock";
  qputenv("KIVO_AUTOMATION_SOCKET", path.c_str());
  kivo::AppAutomation* driver = kivo::AppAutomation::startIfAsked();
  ASSERT_TRUE(driver);
  fs::remove(path);
  std::ofstream(path) << "another's";
  driver->stop();
  EXPECT_EQ(whatIsAt(path), "file another's");
}

// The socket is made only in a folder no other user can change, taken as it really is: one that
// group or others may write in is refused, also behind a symlink, and so is another user's.
TEST(AppAutomation, RefusesAFolderAnotherUserCouldChange) {
  testing_support::TempDir dir;
  const fs::path open = dir.path() / "open";
  const fs::path group = dir.path() / "group";
  const fs::path own = dir.path() / "own";
  for (const auto& [folder, mode] : {std::pair{open, 0777}, {group, 0770}, {own, 0700}}) {
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
  }
  fs::create_directory_symlink(open, dir.path() / "to-open");
  fs::create_directory_symlink(own, dir.path() / "to-own");
  const struct {
    fs::path given;
    fs::path made;  // empty: refused
  } cases[] = {
      {open / "a.sock", {}},
      {group / "a.sock", {}},
      {dir.path() / "to-open" / "a.sock", {}},
      {dir.path() / "missing" / "a.sock", {}},
      {dir.path() / "to-own" / "a.sock", own / "a.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.string());
    qputenv("KIVO_AUTOMATION_SOCKET", c.given.c_str());
    kivo::AppAutomation* driver = kivo::AppAutomation::startIfAsked();
    EXPECT_EQ(driver != nullptr, !c.made.empty());
    if (!driver) {
      EXPECT_EQ(whatIsAt(c.given), "nothing");
      continue;
    }
    EXPECT_EQ(whatIsAt(c.made), "socket");
    driver->stop();
    EXPECT_EQ(whatIsAt(c.made), "nothing");
  }
}

// The socket's own folder is the user's, but one above it is not, or may be written by others
// without the sticky bit: whoever controls that one could swap the user's folder for their own.
TEST(AppAutomation, RefusesAFolderAboveThatOthersMayChange) {
  testing_support::TempDir dir;
  const fs::path open = dir.path() / "open";
  fs::create_directories(open / "mine");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod((open / "mine").c_str(), 0700), 0);
  qputenv("KIVO_AUTOMATION_SOCKET", (open / "mine" / "a.sock").c_str());
  EXPECT_EQ(kivo::AppAutomation::startIfAsked(), nullptr);
  EXPECT_EQ(whatIsAt(open / "mine" / "a.sock"), "nothing");
  // Sticky, as /tmp is, it protects the folders in it.
  ASSERT_EQ(::chmod(open.c_str(), 01777), 0);
  kivo::AppAutomation* started = kivo::AppAutomation::startIfAsked();
  ASSERT_TRUE(started);
  EXPECT_EQ(whatIsAt(open / "mine" / "a.sock"), "socket");
  started->stop();
}

TEST(AppAutomation, RefusesAFolderUnderAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  testing_support::TempDir dir;
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directories(theirs / "mine");
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((theirs / "mine").c_str(), 0700), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  qputenv("KIVO_AUTOMATION_SOCKET", (theirs / "mine" / "a.sock").c_str());
  EXPECT_EQ(kivo::AppAutomation::startIfAsked(), nullptr);
  EXPECT_EQ(whatIsAt(theirs / "mine" / "a.sock"), "nothing");
}

TEST(AppAutomation, RefusesAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  testing_support::TempDir dir;
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  qputenv("KIVO_AUTOMATION_SOCKET", (theirs / "a.sock").c_str());
  EXPECT_EQ(kivo::AppAutomation::startIfAsked(), nullptr);
  EXPECT_EQ(whatIsAt(theirs / "a.sock"), "nothing");
}

}  // namespace
