#pragma once
// The party window's link to the party store. The views get their values from it and hand every
// user action to it; it turns each into one store operation. It also sends what the user types in
// the cockpit's console (the "consoleInput" notification) for as long as it lives, and reloads the
// formats and the current session's seats each time the window comes on screen, after the roster
// has loaded. GUI thread only.
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "Party/State/PartyState.h"

namespace kivo {

// The roster load the window waits for before it reloads the party.
struct PartyRosterLoader {
  std::function<bool()> hasLoaded;
  std::function<QFuture<void>()> load;  // the load in flight, or a new one
  static PartyRosterLoader shared();
};

class PartyWindowController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::PartyState* state READ state CONSTANT)
  Q_PROPERTY(bool canClearParty READ canClearParty NOTIFY seatsChanged)
  Q_PROPERTY(QVariantList galleryColumns READ galleryColumns NOTIFY galleryColumnsChanged)
  Q_PROPERTY(QVariant privateAgent READ privateAgent NOTIFY modeChanged)
  Q_PROPERTY(QVariant currentConversationId READ currentConversationId NOTIFY modeChanged)

 public:
  // The application's store and roster.
  explicit PartyWindowController(QObject* parent = nullptr);
  PartyWindowController(PartyState& state, PartyRosterLoader roster, QObject* parent = nullptr);
  ~PartyWindowController() override;

  PartyState* state() const { return state_; }
  bool canClearParty() const;
  QVariantList galleryColumns() const;
  // The agent of the open private thread (an agentConfig), else undefined.
  QVariant privateAgent() const;
  // The conversation the stream shows: the session, or the private thread's workspace.
  QVariant currentConversationId() const;
  Q_INVOKABLE QVariantList seatsFor(const QString& role) const;
  Q_INVOKABLE QVariant selectedParticipantIdFor(const QString& role) const;
  // The seat's participant record (a map with the core's keys), or undefined.
  Q_INVOKABLE QVariant participantForSeat(const QString& participantId);

  // ---- Session sidebar ----
  Q_INVOKABLE void selectSession(const QString& sessionId);
  Q_INVOKABLE void archiveSession(const QString& sessionId);
  // One after the other, in the order given.
  Q_INVOKABLE void archiveSessions(const QStringList& sessionIds);
  Q_INVOKABLE void togglePinned(const QString& sessionId, bool wasPinned);
  Q_INVOKABLE void renameSession(const QString& sessionId, const QString& title);
  Q_INVOKABLE void startNewSession();
  // ---- Role gallery ----
  Q_INVOKABLE void tapSeat(const QString& participantId, const QString& role);
  Q_INVOKABLE void addAgent(const QVariant& agent, const QString& role);
  Q_INVOKABLE void removeSeat(const QString& participantId, const QString& role);
  // ---- Toolbar and stream ----
  Q_INVOKABLE void selectFormat(const QString& formatId);
  Q_INVOKABLE void clearParty();
  Q_INVOKABLE void returnToParty();
  Q_INVOKABLE void deleteMessage(const QString& messageId);
  Q_INVOKABLE void toggleReaction(const QString& messageId, const QString& emoji);
  // The shown messages as a plain-text transcript, put on the clipboard.
  Q_INVOKABLE QString transcript() const;
  Q_INVOKABLE void copyTranscript() const;

  // The window came on screen: roster first (when not loaded yet), then the formats, then the
  // current session's participants. Leaving the screen drops the steps not yet run.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();

 signals:
  void seatsChanged();
  void galleryColumnsChanged();
  void modeChanged();
  // A reload started by appeared() has run to its end.
  void reloaded();

 private:
  void reload(quint64 generation);
  QPointer<PartyState> state_;
  PartyRosterLoader roster_;
  int consoleObserver_ = 0;
  quint64 generation_ = 0;
};

}  // namespace kivo
