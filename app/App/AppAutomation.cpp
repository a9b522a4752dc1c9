#include "App/AppAutomation.h"

#include <QDir>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QMessageBox>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo {

namespace {

void logLine(const QString& text) { GlueService::printLine(("[Automation] " + text).toStdString()); }

QList<QQuickWindow*> quickWindows() {
  QList<QQuickWindow*> windows;
  for (QWindow* w : QGuiApplication::topLevelWindows())
    if (auto* quick = qobject_cast<QQuickWindow*>(w)) windows << quick;
  return windows;
}

// The QML type of an item: its file's name for a type made in QML ("RosterFullView" of
// "RosterFullView_QMLTYPE_12"), the class name without its namespace for one made in C++.
QString typeName(const QObject* object) {
  // A query by type compares every item of the scene, each time the driver polls: the name is
  // made once per class name (the requests are served on the GUI thread alone). Keyed by the
  // name's text, not by the class: a QML type's class can go with its component and another take
  // its address.
  static QHash<QByteArray, QString> names;
  const char* className = object->metaObject()->className();
  if (const auto known = names.constFind(QByteArray::fromRawData(className, qstrlen(className))); known != names.cend())
    return *known;
  QString name = QString::fromLatin1(className);
  static const QRegularExpression qmlSuffix(QStringLiteral("(_QML(TYPE)?_\\d+)+$"));
  name.remove(qmlSuffix);
  const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) name = name.mid(colon + 1);
  names.insert(QByteArray(className), name);
  return name;
}

// Shown on screen: visible with all its ancestors, not fully transparent, not empty.
bool shown(const QQuickItem* item) {
  if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) return false;
  for (const QQuickItem* i = item; i; i = i->parentItem())
    if (i->opacity() <= 0) return false;
  return item->window() && item->window()->isVisible();
}

// Positioners, layouts and views place their children when the window next polishes them, just
// before its next frame; until then a child that just appeared or changed size stands where it
// stood, and a click aimed at it from there misses. The driver reads and clicks the scene as that
// frame will show it: it lays out every item now, the innermost first (an inner layout's new size
// moves what the outer one places), again while a pass still moves something. Laying out an item
// whose layout is current changes nothing; what a pending polish would do is done now instead of
// at the frame, which then finds it done.
void settleLayouts() {
  struct Placed {
    QQuickItem* item;
    QRectF box;
  };
  // The items of each depth in the order the walk meets them, read from the deepest up.
  std::vector<std::vector<QQuickItem*>> levels;
  for (QQuickWindow* window : quickWindows()) {
    if (!window->isVisible()) continue;
    std::function<void(QQuickItem*, size_t)> walk = [&](QQuickItem* item, size_t depth) {
      if (levels.size() <= depth) levels.resize(depth + 1);
      levels[depth].push_back(item);
      // A const copy shares the item's list; looping over the bare temporary would copy it.
      const QList<QQuickItem*> children = item->childItems();
      for (QQuickItem* child : children) walk(child, depth + 1);
    };
    walk(window->contentItem(), 0);
  }
  const auto boxOf = [](const QQuickItem* item) { return QRectF(item->position(), item->size()); };
  std::vector<Placed> items;
  for (size_t depth = levels.size(); depth-- > 0;)
    for (QQuickItem* item : levels[depth]) items.push_back({item, boxOf(item)});
  // A pass can only move what an outer layout placed from a size an inner one changed, so the
  // passes end within the depth of the deepest nesting of layouts; the bound keeps a layout that
  // never comes to rest (one that resizes what sizes it) from holding the driver.
  constexpr int kMaxPasses = 8;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    for (const Placed& p : items) p.item->ensurePolished();
    bool moved = false;
    for (Placed& p : items)
      if (const QRectF box = boxOf(p.item); box != p.box) {
        p.box = box;
        moved = true;
      }
    if (!moved) return;
  }
}

struct Match {
  int window;
  QQuickItem* item;
};

QList<Match> findItems(const QJsonObject& query) {
  const QString name = query.value(QStringLiteral("name")).toString();
  const QString type = query.value(QStringLiteral("type")).toString();
  const QJsonValue text = query.value(QStringLiteral("text"));
  const bool all = query.value(QStringLiteral("all")).toBool();
  QList<Match> matches;
  const QList<QQuickWindow*> windows = quickWindows();
  for (int w = 0; w < windows.size(); ++w) {
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if ((name.isEmpty() || item->objectName() == name) && (type.isEmpty() || typeName(item) == type) &&
          (text.isUndefined() || item->property("text").toString() == text.toString()) && (all || shown(item)))
        matches.push_back({w, item});
      const QList<QQuickItem*> children = item->childItems();
      for (QQuickItem* child : children) walk(child);
    };
    if (!name.isEmpty() || !type.isEmpty() || !text.isUndefined()) walk(windows[w]->contentItem());
  }
  return matches;
}

// A property's value as JSON; a picture as its size and the key that changes with its pixels.
QJsonValue jsonValue(const QVariant& value) {
  if (value.typeId() == QMetaType::QImage) {
    const auto image = value.value<QImage>();
    return QJsonObject{{QStringLiteral("width"), image.width()},
                       {QStringLiteral("height"), image.height()},
                       {QStringLiteral("key"), QString::number(image.cacheKey())}};
  }
  return QJsonValue::fromVariant(value);
}

QJsonObject describe(const Match& m) {
  QQuickItem* item = m.item;
  const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  QJsonObject out{{QStringLiteral("window"), m.window},
                  {QStringLiteral("name"), item->objectName()},
                  {QStringLiteral("type"), typeName(item)},
                  {QStringLiteral("x"), box.x()},
                  {QStringLiteral("y"), box.y()},
                  {QStringLiteral("width"), box.width()},
                  {QStringLiteral("height"), box.height()},
                  {QStringLiteral("visible"), shown(item)}};
  for (const char* property : {"text", "value"}) {
    const QVariant value = item->property(property);
    if (value.isValid()) out.insert(QLatin1String(property), jsonValue(value));
  }
  return out;
}

QJsonObject failure(const QString& error) {
  return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

QJsonObject success(QJsonObject out = {}) {
  out.insert(QStringLiteral("ok"), true);
  return out;
}

// The one item a query names, or the reason there is none.
std::variant<Match, QString> theItem(const QJsonObject& query) {
  const QList<Match> matches = findItems(query);
  const int index = query.value(QStringLiteral("index")).toInt(0);
  if (index < 0 || index >= matches.size())
    return QStringLiteral("no item %1 of %2 (%3 found)")
        .arg(index)
        .arg(QString::fromUtf8(QJsonDocument(query).toJson(QJsonDocument::Compact)))
        .arg(matches.size());
  return matches[index];
}

QQuickWindow* windowAt(const QJsonObject& request) {
  const QList<QQuickWindow*> windows = quickWindows();
  const int index = request.value(QStringLiteral("window")).toInt(0);
  return index >= 0 && index < windows.size() ? windows[index] : nullptr;
}

// Where a pointer request acts: the point "x", "y" of its "window", or the centre of the item its
// query names; the reason when there is neither.
struct WindowPoint {
  QQuickWindow* window;
  QPointF at;
};
std::variant<WindowPoint, QString> pointOf(const QJsonObject& request) {
  if (request.contains(QStringLiteral("x"))) {
    QQuickWindow* window = windowAt(request);
    if (!window) return QStringLiteral("no such window");
    return WindowPoint{window, {request.value(QStringLiteral("x")).toDouble(), request.value(QStringLiteral("y")).toDouble()}};
  }
  const auto found = theItem(request);
  if (const auto* why = std::get_if<QString>(&found)) return *why;
  QQuickItem* item = std::get<Match>(found).item;
  return WindowPoint{item->window(), item->mapToScene(QPointF(item->width() / 2, item->height() / 2))};
}

// The time of a synthetic pointer event, as the platform stamps a real one: pointer handlers (a
// TapHandler's tap count and hold time) read it, and events all stamped 0 are not a person's click.
quint64 eventTime() {
  static QElapsedTimer clock;
  static quint64 last = 0;
  if (!clock.isValid()) clock.start();
  last = std::max(last + 1, static_cast<quint64>(clock.elapsed()) + 1);
  return last;
}

void sendPointer(QQuickWindow* window, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, at, at, window->mapToGlobal(at), button, buttons, Qt::NoModifier);
  event.setTimestamp(eventTime());
  QGuiApplication::sendEvent(window, &event);
}

// What a person's click gives the window: the pointer moves there, then the button goes down and up.
void click(QQuickWindow* window, QPointF at, Qt::MouseButton button) {
  sendPointer(window, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  sendPointer(window, QEvent::MouseButtonPress, at, button, button);
  sendPointer(window, QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

// What a person's drag gives the window: the button goes down at `from`, the pointer moves to `to`
// in small steps (past any drag threshold), and the button comes up there.
void drag(QQuickWindow* window, QPointF from, QPointF to) {
  sendPointer(window, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
  sendPointer(window, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  constexpr int kSteps = 20;
  for (int i = 1; i <= kSteps; ++i) {
    sendPointer(window, QEvent::MouseMove, from + (to - from) * (double(i) / kSteps), Qt::NoButton, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  sendPointer(window, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

// What a person's scroll wheel gives the window: the pointer moves there, then one wheel event.
void wheel(QQuickWindow* window, QPointF at, int dy) {
  sendPointer(window, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
  QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  event.setTimestamp(eventTime());
  QGuiApplication::sendEvent(window, &event);
}

QQuickWindow* keyWindow() {
  if (auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow())) return focused;
  const QList<QQuickWindow*> windows = quickWindows();
  for (QQuickWindow* w : windows)
    if (w->isVisible()) return w;
  return nullptr;
}

void sendKey(QQuickWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QGuiApplication::sendEvent(window, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QGuiApplication::sendEvent(window, &release);
}

}  // namespace

AppAutomation::AppAutomation(QLocalServer* server) : QObject(server), server_(server) {
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket);
  });
}

namespace {

// A listening socket at `path` that only this user can open, made only where nothing exists yet:
// it is bound in a private folder beside `path`, made the user's alone there, and linked to
// `path`, which fails on anything already there (a file, a socket left behind, a symlink, even a
// dangling one) where a bind's rename would replace it. Answers the descriptor, or -1 with the reason.
int listenAt(const QByteArray& path, QString& why) {
  const auto failed = [&why](const QString& what) {
    why = what + ": " + QString::fromLocal8Bit(std::strerror(errno));
    return -1;
  };
  QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath()) + "/.automation-XXXXXX";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (static_cast<size_t>(std::max(path.size(), folder.size() + 2)) >= sizeof address.sun_path) {
    why = QStringLiteral("the path is too long for a local socket");
    return -1;
  }
  if (!::mkdtemp(folder.data())) return failed(QStringLiteral("no private folder beside it"));
  const QByteArray bound = folder + "/s";
  std::memcpy(address.sun_path, bound.constData(), static_cast<size_t>(bound.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int result = fd;
  if (fd < 0) {
    result = failed(QStringLiteral("no socket"));
  } else if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::chmod(bound.constData(), 0600) != 0 ||
             ::listen(fd, SOMAXCONN) != 0) {
    result = failed(QStringLiteral("the socket cannot listen"));
  } else if (::link(bound.constData(), path.constData()) != 0) {
    result = failed(QStringLiteral("it cannot be made there"));
  }
  if (result < 0 && fd >= 0) ::close(fd);
  ::unlink(bound.constData());
  ::rmdir(folder.constData());
  return result;
}

}  // namespace

AppAutomation* AppAutomation::startIfAsked() {
  const QString asked = qEnvironmentVariable("KIVO_AUTOMATION_SOCKET");
  if (asked.isEmpty()) return nullptr;
  // Resolved once, against the working folder: the socket is made where the path was checked (a
  // relative name given to QLocalServer would go to the temporary folder).
  const QString given = QFileInfo(asked).absoluteFilePath();
  // The folder is taken as it really is (symlinks resolved) and must be one no other user can
  // change: another user who may write in it could move the socket away and bind one of their own
  // in its place, and this driver answers with the app's windows and clicks.
  const QByteArray folder = QFile::encodeName(QFileInfo(given).path());
  char* resolved = ::realpath(folder.constData(), nullptr);
  if (!resolved) {
    logLine("Not listening on " + given + ": its folder: " + QString::fromLocal8Bit(std::strerror(errno)));
    return nullptr;
  }
  const QString real = QFile::decodeName(resolved);
  std::free(resolved);
  struct stat owner {};
  if (::stat(QFile::encodeName(real).constData(), &owner) != 0 || !S_ISDIR(owner.st_mode)) {
    logLine("Not listening on " + given + ": its folder " + real + " is not a folder");
    return nullptr;
  }
  if (owner.st_uid != ::getuid() && owner.st_uid != 0) {
    logLine("Not listening on " + given + ": its folder " + real + " belongs to another user");
    return nullptr;
  }
  if ((owner.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    logLine("Not listening on " + given + ": its folder " + real + " may be written by group or others");
    return nullptr;
  }
  // Every folder above it too: whoever may rename an entry of one of them could put a folder of
  // their own in the socket's place. A folder others may write in only protects its entries when
  // it is sticky (as /tmp is).
  for (QString above = QFileInfo(real).path(); ; above = QFileInfo(above).path()) {
    struct stat up {};
    if (::stat(QFile::encodeName(above).constData(), &up) != 0) {
      logLine("Not listening on " + given + ": the folder " + above + ": " + QString::fromLocal8Bit(std::strerror(errno)));
      return nullptr;
    }
    if (up.st_uid != ::getuid() && up.st_uid != 0) {
      logLine("Not listening on " + given + ": the folder " + above + " above it belongs to another user");
      return nullptr;
    }
    if ((up.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (up.st_mode & S_ISVTX) == 0) {
      logLine("Not listening on " + given + ": the folder " + above + " above it may be written by group or others");
      return nullptr;
    }
    if (above == QLatin1String("/")) break;
  }
  const QString path = QDir(real).filePath(QFileInfo(given).fileName());
  const QByteArray native = QFile::encodeName(path);
  struct stat found {};
  if (::lstat(native.constData(), &found) == 0) {
    logLine("Not listening: " + path + " already exists");
    return nullptr;
  }
  QString why;
  const int fd = listenAt(native, why);
  if (fd < 0) {
    logLine("Not listening on " + path + ": " + why);
    return nullptr;
  }
  // The socket's identity, by which the stop removes only this run's file.
  struct stat made {};
  if (::lstat(native.constData(), &made) != 0) {
    logLine("Not listening on " + path + ": " + QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    return nullptr;
  }
  auto* server = new QLocalServer(qApp);
  if (!server->listen(fd)) {
    logLine("Not listening on " + path + ": " + server->errorString());
    ::close(fd);
    ::unlink(native.constData());
    delete server;
    return nullptr;
  }
  logLine("Listening on " + path);
  auto* driver = new AppAutomation(server);
  driver->path_ = native;
  driver->device_ = made.st_dev;
  driver->inode_ = made.st_ino;
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, driver, &AppAutomation::stop);
  return driver;
}

void AppAutomation::stop() {
  if (path_.isEmpty()) return;
  server_->close();
  // Only the socket this driver made: whatever took its place since is left alone.
  struct stat now {};
  if (::lstat(path_.constData(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) ::unlink(path_.constData());
  path_.clear();
}

void AppAutomation::serve(QLocalSocket* socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
    while (socket->canReadLine()) {
      QJsonParseError error{};
      const QJsonDocument request = QJsonDocument::fromJson(socket->readLine(), &error);
      const QJsonObject answer = request.isObject() ? handle(request.object())
                                                    : failure("not a JSON object: " + error.errorString());
      socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
      socket->flush();
    }
  });
}

QJsonObject AppAutomation::handle(const QJsonObject& request) {
  const QString op = request.value(QStringLiteral("op")).toString();
  if (op == QLatin1String("find") || op == QLatin1String("get") || op == QLatin1String("click") ||
      op == QLatin1String("drag") || op == QLatin1String("wheel"))
    settleLayouts();
  if (op == QLatin1String("windows")) {
    QJsonArray windows;
    for (QQuickWindow* w : quickWindows())
      windows.append(QJsonObject{{QStringLiteral("title"), w->title()},
                                 {QStringLiteral("width"), w->width()},
                                 {QStringLiteral("height"), w->height()},
                                 {QStringLiteral("visible"), w->isVisible()}});
    return success({{QStringLiteral("windows"), windows}});
  }
  if (op == QLatin1String("shown")) {
    // Every window of the process on screen, the alerts and dialogs of widgets among them.
    QJsonArray shown;
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (w->isVisible())
        shown.append(QJsonObject{{QStringLiteral("title"), w->title()},
                                 {QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())}});
    return success({{QStringLiteral("windows"), shown}});
  }
  if (op == QLatin1String("buttons") || op == QLatin1String("press")) {
    // The buttons of the widget alerts on screen (the start-failure alert runs before any window of
    // the scene exists): listed, or one pressed by its text.
    const QString wanted = request.value(QStringLiteral("text")).toString();
    QJsonArray texts;
    QJsonArray alertTexts;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      if (const auto* box = qobject_cast<QMessageBox*>(top)) alertTexts.append(box->text() + "\n" + box->informativeText());
      for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        if (op == QLatin1String("press") && button->text() == wanted) {
          // After the answer is out: a press may end the alert's loop and, with it, the process.
          QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
          return success();
        }
        texts.append(button->text());
      }
    }
    if (op == QLatin1String("press")) return failure("no button \"" + wanted + "\" on screen");
    return success({{QStringLiteral("buttons"), texts}, {QStringLiteral("alerts"), alertTexts}});
  }
  if (op == QLatin1String("find")) {
    QJsonArray items;
    for (const Match& m : findItems(request)) items.append(describe(m));
    return success({{QStringLiteral("items"), items}});
  }
  if (op == QLatin1String("get")) {
    const auto found = theItem(request);
    if (const auto* why = std::get_if<QString>(&found)) return failure(*why);
    const QQuickItem* item = std::get<Match>(found).item;
    const QByteArray property = request.value(QStringLiteral("property")).toString().toUtf8();
    const QVariant value = item->property(property.constData());
    if (!value.isValid()) return failure("no property " + QString::fromUtf8(property));
    return success({{QStringLiteral("value"), jsonValue(value)}});
  }
  if (op == QLatin1String("click")) {
    const Qt::MouseButton button =
        request.value(QStringLiteral("button")).toString() == QLatin1String("right") ? Qt::RightButton : Qt::LeftButton;
    const auto at = pointOf(request);
    if (const auto* why = std::get_if<QString>(&at)) return failure(*why);
    click(std::get<WindowPoint>(at).window, std::get<WindowPoint>(at).at, button);
    return success();
  }
  if (op == QLatin1String("drag")) {
    const auto from = theItem(request.value(QStringLiteral("from")).toObject());
    if (const auto* why = std::get_if<QString>(&from)) return failure(*why);
    const auto to = theItem(request.value(QStringLiteral("to")).toObject());
    if (const auto* why = std::get_if<QString>(&to)) return failure(*why);
    const QQuickItem* a = std::get<Match>(from).item;
    const QQuickItem* b = std::get<Match>(to).item;
    if (a->window() != b->window()) return failure(QStringLiteral("the two items are in different windows"));
    drag(a->window(), a->mapToScene(QPointF(a->width() / 2, a->height() / 2)), b->mapToScene(QPointF(b->width() / 2, b->height() / 2)));
    return success();
  }
  if (op == QLatin1String("wheel")) {
    const auto at = pointOf(request);
    if (const auto* why = std::get_if<QString>(&at)) return failure(*why);
    wheel(std::get<WindowPoint>(at).window, std::get<WindowPoint>(at).at, request.value(QStringLiteral("dy")).toInt());
    return success();
  }
  if (op == QLatin1String("type")) {
    QQuickWindow* window = keyWindow();
    if (!window) return failure(QStringLiteral("no window to type into"));
    for (const QChar c : request.value(QStringLiteral("text")).toString()) sendKey(window, 0, Qt::NoModifier, QString(c));
    return success();
  }
  if (op == QLatin1String("key")) {
    QQuickWindow* window = keyWindow();
    if (!window) return failure(QStringLiteral("no window for the key"));
    const QKeySequence sequence = QKeySequence::fromString(request.value(QStringLiteral("key")).toString());
    if (sequence.isEmpty()) return failure(QStringLiteral("unknown key"));
    const QKeyCombination combination = sequence[0];
    const int key = combination.key();
    const QString text = key == Qt::Key_Return || key == Qt::Key_Enter ? QStringLiteral("\r")
                         : key == Qt::Key_Tab                          ? QStringLiteral("\t")
                         : key == Qt::Key_Escape                       ? QString(QChar(0x1b))
                                                                       : QString();
    sendKey(window, key, combination.keyboardModifiers(), text);
    return success();
  }
  if (op == QLatin1String("close")) {
    // What the window manager's close button asks for: the window's close request, after the
    // answer is out (it may end the process).
    QQuickWindow* window = windowAt(request);
    if (!window) return failure(QStringLiteral("no such window"));
    QMetaObject::invokeMethod(window, &QWindow::close, Qt::QueuedConnection);
    return success();
  }
  if (op == QLatin1String("grab")) {
    QQuickWindow* window = windowAt(request);
    if (!window) return failure(QStringLiteral("no such window"));
    const QString path = request.value(QStringLiteral("path")).toString();
    if (path.isEmpty() || !window->grabWindow().save(path, "PNG")) return failure("could not save " + path);
    return success();
  }
  return failure("unknown op \"" + op + "\"");
}

}  // namespace kivo
