#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "Console/Attachments.h"
#include "Console/ConsoleStores.h"

namespace kivo {

class HUDState;

// The logic of the console strip at the foot of the cockpit: the universal input, the attachments
// waiting for the next message, the orb's listening state with Shift as push-to-talk and Escape to
// cancel, and the three dials. The view (ConsoleView.qml) draws it and mirrors the input's focus
// through `inputFocused`. Listening only changes what the console shows and where the focus is.
class ConsoleState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged)
  // The input holds nothing but spaces and tabs.
  Q_PROPERTY(bool inputBlank READ inputBlank NOTIFY inputTextChanged)
  Q_PROPERTY(bool inputFocused READ inputFocused WRITE setInputFocused NOTIFY inputFocusedChanged)
  Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
  Q_PROPERTY(bool isPushToTalk READ isPushToTalk NOTIFY isPushToTalkChanged)
  Q_PROPERTY(int attachmentCount READ attachmentCount NOTIFY attachmentsChanged)
  Q_PROPERTY(int pendingMoves READ pendingMoves NOTIFY countsChanged)
  Q_PROPERTY(int runningAgents READ runningAgents NOTIFY countsChanged)
  Q_PROPERTY(int activeActions READ activeActions NOTIFY countsChanged)
  Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
  // Where the attachment picker opens: the folder of the last file picked, else the home folder.
  Q_PROPERTY(QUrl pickerFolder READ pickerFolder NOTIFY pickerFolderChanged)

 public:
  explicit ConsoleState(QObject* parent = nullptr);
  ~ConsoleState() override;

  QString inputText() const { return inputText_; }
  void setInputText(const QString& text);
  bool inputFocused() const { return inputFocused_; }
  void setInputFocused(bool focused);
  bool isListening() const { return listening_; }
  bool isPushToTalk() const { return pushToTalk_; }
  int attachmentCount() const { return int(attachments_.size()); }
  const std::vector<console::PendingAttachment>& attachments() const { return attachments_; }
  int pendingMoves() const;
  int runningAgents() const;
  int activeActions() const;

  // The cockpit window whose Shift and Escape keys the console watches (an event filter on it).
  QWindow* window() const { return window_; }
  void setWindow(QWindow* window);

  // The HUD state whose party drawer a send opens (the shared one unless set; tests set their own).
  void setHudState(HUDState* state) { hud_ = state; }
  // The stores read by the dials (those of consoleStores() unless set).
  void setStores(const console::ConsoleStores& stores);

  // The orb was clicked.
  Q_INVOKABLE void orbTapped();
  // A tap on the strip that no inner control took: the input loses focus, then `tapped` (the
  // cockpit toggles the party drawer on it).
  Q_INVOKABLE void stripTapped();
  // Return in the input. Posts `consoleInput` and clears the input and the attachments; refuses
  // (returns false, changes nothing) when the trimmed text is blank, since the core takes no blank
  // message even with attachments.
  Q_INVOKABLE bool submit();
  // Shift went down or up; Escape was pressed (returns whether it was taken: only while listening).
  Q_INVOKABLE void shiftChanged(bool pressed);
  Q_INVOKABLE bool escapePressed();
  // The strip is shown: start the agent monitor and load the actions once.
  Q_INVOKABLE void appear();

  // Attachments: picked or dropped file URLs, dropped text naming a file, dropped image data.
  Q_INVOKABLE void appendAttachments(const QList<QUrl>& urls);
  // Files chosen in the picker: attached, and their folder is where the picker opens next.
  Q_INVOKABLE void pickAttachments(const QList<QUrl>& urls);
  QUrl pickerFolder() const;
  // Dropped URLs: true when at least one names a local file (the others are not attached).
  Q_INVOKABLE bool dropUrls(const QList<QUrl>& urls);
  Q_INVOKABLE bool dropText(const QString& text);
  Q_INVOKABLE bool dropImageData(const QByteArray& data, const QString& mimeType);
  // The JSON text of the pending attachments, or "" when none are pending.
  Q_INVOKABLE QString attachmentsJson() const;
  // The folder dropped image data goes to (tests point it elsewhere; empty = the standard one).
  void setDropFolderOverride(const QString& folder) { dropFolderOverride_ = folder; }

 signals:
  void inputTextChanged();
  void pickerFolderChanged();
  void inputFocusedChanged();
  void isListeningChanged();
  void isPushToTalkChanged();
  void attachmentsChanged();
  void countsChanged();
  void windowChanged();
  void tapped();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Another text field than the console's own input holds the keyboard focus in the window.
  bool typingElsewhere() const;
  bool inputBlank() const;
  void setListening(bool listening);
  void setPushToTalk(bool pushToTalk);
  void connectStores();

  QString inputText_;
  bool inputFocused_ = false;
  bool listening_ = false;
  bool pushToTalk_ = false;
  bool appeared_ = false;
  std::vector<console::PendingAttachment> attachments_;
  QPointer<QWindow> window_;
  HUDState* hud_ = nullptr;
  console::ConsoleStores stores_;
  QList<QMetaObject::Connection> storeConnections_;
  QString dropFolderOverride_;
  QString pickerFolder_;  // empty: the home folder
  int agentObserver_ = -1;
};

}  // namespace kivo
