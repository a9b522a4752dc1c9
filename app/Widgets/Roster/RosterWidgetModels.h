#pragma once
// The roster widget's C++ behind its views: the agents page (slots, bench, counts, drops), the full
// page's section choice and registry actions, the registry strip's status, and the card's sizes.
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "Stores/AgentStore.h"
#include "Widgets/Roster/RosterDropQueue.h"

class QQmlEngine;
class QJSEngine;

namespace kivo {

class TimeTickPublisher;

// The agents page: six slots, the bench, their header counts and the drop actions, following the
// store's roster on every publish.
class RosterAgentsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::AgentStore* store READ store WRITE setStore NOTIFY storeChanged)
  // Six entries, slot 1 first: the seated agent, or undefined for an empty slot.
  Q_PROPERTY(QVariantList slotAgents READ slotAgents NOTIFY rosterChanged)
  Q_PROPERTY(kivo::AgentListModel* bench READ bench CONSTANT)
  Q_PROPERTY(int partyCount READ partyCount NOTIFY rosterChanged)
  Q_PROPERTY(QString partyCountText READ partyCountText NOTIFY rosterChanged)
  Q_PROPERTY(QString benchCountText READ benchCountText NOTIFY rosterChanged)

 public:
  explicit RosterAgentsModel(QObject* parent = nullptr);

  AgentStore* store() const { return store_; }
  void setStore(AgentStore* store);
  QVariantList slotAgents() const;
  AgentListModel* bench() { return &bench_; }
  int partyCount() const;
  QString partyCountText() const;
  QString benchCountText() const;

  // Loads the store unless it has loaded; a load already running is waited for, not repeated.
  Q_INVOKABLE void loadIfNeeded();
  // The drop actions of a slot cell and of the bench: whether the drop is taken.
  Q_INVOKABLE bool dropOnSlot(const QStringList& items, int slot);
  Q_INVOKABLE bool dropOnBench(const QStringList& items);
  RosterDropQueue* drops() { return drops_.get(); }

 signals:
  void storeChanged();
  void rosterChanged();

 private:
  void rebuild();

  QPointer<AgentStore> store_;
  std::unique_ptr<RosterDropQueue> drops_;
  AgentListModel bench_;
  QMetaObject::Connection published_;
};

// The full page's own state: the chosen section, and the registry synchronisation and restore with
// their confirmation and error text. Made anew at every opening, so each starts clean.
class RosterFullState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(kivo::AgentStore* store READ store WRITE setStore NOTIFY storeChanged)
  Q_PROPERTY(Section selectedSection READ selectedSection WRITE setSelectedSection NOTIFY selectedSectionChanged)
  Q_PROPERTY(QString syncErrorMessage READ syncErrorMessage NOTIFY syncErrorMessageChanged)
  Q_PROPERTY(bool showResetConfirmation READ showResetConfirmation NOTIFY showResetConfirmationChanged)
  Q_PROPERTY(bool isResettingToRegistry READ isResettingToRegistry NOTIFY isResettingToRegistryChanged)
  Q_PROPERTY(bool isSyncDisabled READ isSyncDisabled NOTIFY isSyncDisabledChanged)
  Q_PROPERTY(QVariantList sections READ sections CONSTANT)

 public:
  enum Section { Agents, Skills, Prompts };
  Q_ENUM(Section)

  explicit RosterFullState(QObject* parent = nullptr);

  AgentStore* store() const { return store_; }
  void setStore(AgentStore* store);
  Section selectedSection() const { return section_; }
  void setSelectedSection(Section section);
  const QString& syncErrorMessage() const { return syncError_; }
  bool showResetConfirmation() const { return confirming_; }
  bool isResettingToRegistry() const { return resetting_; }
  bool isSyncDisabled() const;
  // [{section, title, symbol}] in sidebar order.
  QVariantList sections() const;

  Q_INVOKABLE void syncRegistry();
  // A new opening of the page (the widget host keeps the view between openings): back on Agents,
  // with no error text and no confirmation. A restore still running keeps its flag until it ends.
  Q_INVOKABLE void startOver();
  // The strip's restore button: asks for confirmation first.
  Q_INVOKABLE void requestReset();
  Q_INVOKABLE void cancelReset();
  Q_INVOKABLE void confirmReset();

 signals:
  void storeChanged();
  void selectedSectionChanged();
  void syncErrorMessageChanged();
  void showResetConfirmationChanged();
  void isResettingToRegistryChanged();
  void isSyncDisabledChanged();
  // A sync or reset this page started has ended (tests wait for it).
  void registryActionFinished();

 private:
  void setSyncError(const QString& text);
  void setResetting(bool value);

  QPointer<AgentStore> store_;
  Section section_ = Agents;
  QString syncError_;
  bool confirming_ = false;
  bool resetting_ = false;
  QList<QMetaObject::Connection> watched_;
};

// The registry strip's status: its texts and tones from the values the host passes, redrawn on
// every tick of the time publisher so the relative time stays current.
class RegistrySyncStatus : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QDateTime lastSyncAt READ lastSyncAt WRITE setLastSyncAt NOTIFY changed)
  Q_PROPERTY(bool isSyncingRegistry READ isSyncingRegistry WRITE setSyncingRegistry NOTIFY changed)
  Q_PROPERTY(int pendingCount READ pendingCount WRITE setPendingCount NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(Tone statusTone READ statusTone NOTIFY changed)
  Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)

 public:
  enum Tone { Syncing, NeverSynced, Synced };
  Q_ENUM(Tone)
  using Clock = std::function<QDateTime()>;

  // The shared 15-second publisher and the system clock unless given others.
  explicit RegistrySyncStatus(QObject* parent = nullptr);
  RegistrySyncStatus(TimeTickPublisher* ticks, Clock clock, QObject* parent = nullptr);

  QDateTime lastSyncAt() const { return lastSync_; }
  void setLastSyncAt(const QDateTime& value);
  bool isSyncingRegistry() const { return syncing_; }
  void setSyncingRegistry(bool value);
  int pendingCount() const { return pending_; }
  void setPendingCount(int value);
  QString statusText() const { return text_; }
  Tone statusTone() const;
  QString pendingText() const;

 signals:
  void changed();

 private:
  void recompute();

  Clock clock_;
  QDateTime lastSync_;
  bool syncing_ = false;
  int pending_ = 0;
  QString text_;
};

// The card's and strip's small computations for QML (singleton `RosterLook`).
class RosterLook : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  // The full page's middle column on a page this wide.
  Q_INVOKABLE double contentWidth(double available) const;
  Q_INVOKABLE double experienceFillWidth(double xp) const;
  // {fillAccent (true: the app's accent at 5 %, false: surface at 40 %), strokeOpacity (of the
  // agent's accent; 0: the subtle border instead)} of a card by hover and pending update.
  Q_INVOKABLE QVariantMap cardPanel(bool hovered, bool pending) const;
  // The agent id a drop carries: its plain text, or, for a drag inside the window (which carries
  // the dragged item rather than data), the item's `agentId`; "" when it carries neither.
  Q_INVOKABLE QString droppedAgentId(QObject* drop) const;
};

}  // namespace kivo
