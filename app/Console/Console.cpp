/*
 * Holds the state behind the console's input: its text, focus, listening, attachments, and the
 * counts read from three stores. Taps, Shift and Escape all change the same listening and focus
 * flags, and setters signal only real changes. Key events arrive through an event filter on the
 * window. Picked files, dropped URLs, dropped text and saved image data all end in
 * appendAttachments; submit posts the text with the attachments as one notification, then clears
 * both.
 */
#include "Console/Console.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantMap>
#include <algorithm>
#include <string>

#include "Notifications/Notifications.h"
#include "Services/Glue/Core/GlueService.h"
#include "Widgets/Core/HUDState.h"

namespace kivo {

namespace {

void logConsoleLine(const QString& text) { GlueService::printLine(("[ConsoleView] " + text).toStdString()); }

const char* word(bool value) { return value ? "true" : "false"; }

// Trimmed of spaces and tabs only: line breaks count as text for the focus rules.
bool blankOfSpaces(const QString& text) {
  // Empty text is blank, but a lone line break is not, so it keeps the focus where blank text
  // would give it up.
  for (QChar c : text)
    if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
  return true;
}

}  // namespace

ConsoleState::ConsoleState(QObject* parent) : QObject(parent), stores_(console::consoleStores()) {
  connectStores();
}

ConsoleState::~ConsoleState() {
  if (window_) window_->removeEventFilter(this);
  // A negative id means that appear never registered the observer.
  if (agentObserver_ >= 0) NotificationCenter::defaultCenter()->removeObserver(agentObserver_);
}

void ConsoleState::setInputText(const QString& text) {
  if (inputText_ == text) return;
  inputText_ = text;
  emit inputTextChanged();
}

void ConsoleState::setInputFocused(bool focused) {
  if (inputFocused_ == focused) return;
  inputFocused_ = focused;
  emit inputFocusedChanged();
}

void ConsoleState::setListening(bool listening) {
  if (listening_ == listening) return;
  listening_ = listening;
  emit isListeningChanged();
}

void ConsoleState::setPushToTalk(bool pushToTalk) {
  if (pushToTalk_ == pushToTalk) return;
  pushToTalk_ = pushToTalk;
  emit isPushToTalkChanged();
}

bool ConsoleState::inputBlank() const { return blankOfSpaces(inputText_); }

// A store may be null; its count is then 0.
int ConsoleState::pendingMoves() const { return stores_.moves ? stores_.moves->pendingCount() : 0; }
int ConsoleState::runningAgents() const { return stores_.agents ? stores_.agents->runningCount() : 0; }
int ConsoleState::activeActions() const { return stores_.actions ? stores_.actions->activeActionCount() : 0; }

void ConsoleState::setStores(const console::ConsoleStores& stores) {
  stores_ = stores;
  connectStores();
  emit countsChanged();
}

void ConsoleState::connectStores() {
  // The old connections go first; otherwise a replaced store would still signal here, and one set
  // again would signal twice.
  for (const auto& c : storeConnections_) disconnect(c);
  storeConnections_.clear();
  if (stores_.agents)
    storeConnections_ << connect(stores_.agents, &console::AgentCountSource::changed, this,
                                 &ConsoleState::countsChanged);
  if (stores_.moves)
    storeConnections_ << connect(stores_.moves, &console::PendingMoveSource::changed, this,
                                 &ConsoleState::countsChanged);
  if (stores_.actions)
    storeConnections_ << connect(stores_.actions, &console::ActiveActionSource::changed, this,
                                 &ConsoleState::countsChanged);
}

void ConsoleState::appear() {
  // The view may appear more than once; monitoring and the observer must start only once.
  if (appeared_) return;
  appeared_ = true;
  if (stores_.agents) stores_.agents->startMonitoring(2.0);
  if (stores_.actions && !stores_.actions->hasLoaded()) stores_.actions->load();
  // Every change in the agents may change the actions they run: reload them.
  agentObserver_ = NotificationCenter::defaultCenter()->addObserver(
      QStringLiteral("agentCountChanged"), this, [this](const auto&) {
        // The store is looked up at each notification, so after setStores the new one is reloaded.
        if (stores_.actions) stores_.actions->load();
      });
}

void ConsoleState::setWindow(QWindow* window) {
  if (window_ == window) return;
  // The filter sits on one window at a time; left on the old one, its keys would still drive this
  // console.
  if (window_) window_->removeEventFilter(this);
  window_ = window;
  if (window_) window_->installEventFilter(this);
  emit windowChanged();
}

bool ConsoleState::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A held key sends repeated events; only the real press and release count.
    if (key->key() == Qt::Key_Shift && !key->isAutoRepeat()) {
      const bool pressed = event->type() == QEvent::KeyPress;
      // Shift held for a capital in another text field (a form's name, a search) is typing, not
      // talking: taking the focus into the console there would send the rest of the word, and
      // every Tab after it, to the wrong field. A talk already begun still ends on the release.
      if (typingElsewhere() && (pressed || !pushToTalk_)) return QObject::eventFilter(watched, event);
      // Handled after the event has gone on to the views, as a key monitor would.
      QMetaObject::invokeMethod(this, [this, pressed] { shiftChanged(pressed); }, Qt::QueuedConnection);
    } else if (key->key() == Qt::Key_Escape && event->type() == QEvent::KeyPress) {
      // Escape is swallowed only when it ended listening; otherwise it goes on to the views.
      if (escapePressed()) return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

bool ConsoleState::typingElsewhere() const {
  const auto* window = qobject_cast<QQuickWindow*>(window_.data());
  const QQuickItem* focused = window ? window->activeFocusItem() : nullptr;
  // With no Qt Quick window or no focused item, nobody is typing elsewhere, so Shift may start a
  // talk.
  if (!focused || inputFocused_) return false;
  // The classes are matched by name because their headers are private to Qt Quick; types derived
  // from them, such as TextField and TextArea, match too.
  return focused->inherits("QQuickTextInput") || focused->inherits("QQuickTextEdit");
}

void ConsoleState::orbTapped() {
  const bool now = !listening_;
  setListening(now);
  if (now)
    setInputFocused(true);
  else if (inputBlank())
    setInputFocused(false);
  logConsoleLine(QStringLiteral("CoreJewel listening: %1").arg(word(now)));
}

void ConsoleState::stripTapped() {
  setInputFocused(false);
  emit tapped();
}

void ConsoleState::shiftChanged(bool pressed) {
  logConsoleLine(QStringLiteral("Shift flagsChanged: pressed=%1").arg(word(pressed)));
  if (pressed) {
    // A press while already listening changes nothing, so it does not turn listening begun by a
    // tap into push to talk.
    if (listening_) return;
    setPushToTalk(true);
    setListening(true);
    setInputFocused(true);
    return;
  }
  // The release ends a talk only while both flags are set; after Escape has stopped listening, it
  // does nothing.
  if (!pushToTalk_ || !listening_) return;
  setPushToTalk(false);
  setListening(false);
  if (inputBlank()) setInputFocused(false);
}

bool ConsoleState::escapePressed() {
  if (!listening_) return false;
  setListening(false);
  if (inputBlank()) setInputFocused(false);
  return true;
}

bool ConsoleState::submit() {
  // Line breaks are trimmed here too, unlike in inputBlank: a text of one line break keeps the
  // focus but is not sent. Attachments without text are not sent either and stay in the list.
  if (inputText_.trimmed().isEmpty()) return false;
  HUDState* hud = hud_ ? hud_ : HUDState::shared();
  hud->setPartyExpanded(true);
  QVariantMap info{{QStringLiteral("text"), inputText_}};
  // With no attachments the key is left out of the notification.
  if (const auto json = console::attachmentsJson(attachments_))
    info.insert(QStringLiteral("attachments_json"), *json);
  // The text and the JSON are already copied into info, so clearing the state below does not
  // affect what was posted.
  NotificationCenter::defaultCenter()->post(notification::consoleInput, {}, info);
  setInputText({});
  if (!attachments_.empty()) {
    attachments_.clear();
    emit attachmentsChanged();
  }
  return true;
}

void ConsoleState::appendAttachments(const QList<QUrl>& urls) {
  const size_t before = attachments_.size();
  console::appendAttachments(attachments_, urls);
  // The call above only ever adds entries, so an equal size means that the list is unchanged.
  if (attachments_.size() != before) emit attachmentsChanged();
}

void ConsoleState::pickAttachments(const QList<QUrl>& urls) {
  appendAttachments(urls);
  // The folder of the first local file is remembered for the next pick, even when that file was
  // already attached; the loop ends there.
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
    if (folder != pickerFolder_) {
      pickerFolder_ = folder;
      emit pickerFolderChanged();
    }
    return;
  }
}

QUrl ConsoleState::pickerFolder() const {
  return QUrl::fromLocalFile(pickerFolder_.isEmpty() ? QDir::homePath() : pickerFolder_);
}

bool ConsoleState::dropUrls(const QList<QUrl>& urls) {
  // A drop counts as taken when it holds a local file, even one already in the list that adds
  // nothing.
  const bool anyFile = std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
  appendAttachments(urls);
  return anyFile;
}

bool ConsoleState::dropText(const QString& text) {
  const auto url = console::fileUrlFromDropText(text);
  if (!url) return false;
  appendAttachments({*url});
  return true;
}

bool ConsoleState::dropImageData(const QByteArray& data, const QString& mimeType) {
  QString folder = dropFolderOverride_;
  // Without an override the folder is looked up and checked anew for each drop.
  if (folder.isEmpty()) {
    const console::DropFolder drop = console::dropFolder();
    if (!drop.path) {
      logConsoleLine(QStringLiteral("dropped image not attached: %1").arg(drop.error));
      return false;
    }
    folder = *drop.path;
  }
  QString error;
  const auto path = console::saveDroppedData(folder, data, mimeType, &error);
  if (!path) {
    logConsoleLine(QStringLiteral("dropped image not attached: %1").arg(error));
    return false;
  }
  // The saved file joins the list by its URL, so its name and type are found as for a picked file.
  appendAttachments({QUrl::fromLocalFile(*path)});
  return true;
}

QString ConsoleState::attachmentsJson() const { return console::attachmentsJson(attachments_).value_or(QString()); }

}  // namespace kivo
