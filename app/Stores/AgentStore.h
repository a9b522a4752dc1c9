#pragma once
// The roster store: the one place the application reads agents from and changes them through.
// Every core call runs on the store's own thread pool; the GUI thread only publishes results.
// Operations return a QFuture whose continuation runs on the GUI thread; a failed core call hands
// back its own error text, read on the worker that made the call.
#include <QAbstractListModel>
#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Services/Glue/Core/Loadouts.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "Services/Glue/Core/Roster.h"
#include "Stores/AgentRoster.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

class QJSEngine;
class QQmlEngine;

namespace kivo {

// A list of agent records for the views; rows are swapped in place, and a row whose record did not
// change emits nothing.
class AgentListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { AgentRole = Qt::UserRole + 1, IdRole, NameRole, PartySlotRole };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(items_.size()); }
  const QList<AgentConfig>& items() const { return items_; }
  // Puts in the new list: changed rows of the same ids in the same order are announced one by
  // one; any other change resets the model.
  void replace(const QList<AgentConfig>& items);

 signals:
  void countChanged();

 private:
  QList<AgentConfig> items_;
};

// What a new agent starts with, or what an edit writes (absent optionals are left out).
struct AgentDraft {
  QString name;
  QString avatarRef;
  std::optional<QString> accentColor;
  int64_t level = 0;
  double xp = 0;
  bool avatarTintable = false;
  QString providerId;
  std::optional<QString> backendModel;
};

class AgentStore : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(kivo::AgentListModel* agents READ agentsModel CONSTANT)
  Q_PROPERTY(kivo::AgentListModel* partyAgents READ partyAgentsModel CONSTANT)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
  Q_PROPERTY(bool hasLoaded READ hasLoaded NOTIFY hasLoadedChanged)
  Q_PROPERTY(bool isSyncingRegistry READ isSyncingRegistry NOTIFY isSyncingRegistryChanged)
  Q_PROPERTY(QDateTime lastRegistrySyncAt READ lastRegistrySyncAtValue NOTIFY lastRegistrySyncAtChanged)
  Q_PROPERTY(int pendingRegistryUpdateCount READ pendingRegistryUpdateCount NOTIFY agentsChanged)

 public:
  template <class T>
  using Result = GlueService::Result<T>;

  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  explicit AgentStore(QObject* parent);
  ~AgentStore() override;
  // The application's store, made on first use on the GUI thread.
  static AgentStore& shared();
  static AgentStore* create(QQmlEngine*, QJSEngine*);

  AgentListModel* agentsModel() { return &agents_; }
  AgentListModel* partyAgentsModel() { return &party_; }
  const QList<AgentConfig>& agents() const { return agents_.items(); }
  // The roster's current record of the agent, when it holds one.
  std::optional<AgentConfig> agent(const QString& id) const;
  const QList<AgentConfig>& partyAgents() const { return party_.items(); }
  bool isLoading() const { return isLoading_; }
  bool hasLoaded() const { return hasLoaded_; }
  bool isSyncingRegistry() const { return isSyncingRegistry_; }
  std::optional<QDateTime> lastRegistrySyncAt() const { return lastRegistrySyncAt_; }
  QDateTime lastRegistrySyncAtValue() const { return lastRegistrySyncAt_.value_or(QDateTime()); }
  int pendingRegistryUpdateCount() const;

  // ---- Loading ----
  // Resolves once the newest load has published (starting one when none runs).
  QFuture<void> load();
  // Resolves at once when a roster is published; otherwise as load().
  QFuture<void> loadIfNeeded();
  // Starts a new load; an older one still running publishes nothing.
  QFuture<void> refresh();
  Q_INVOKABLE void requestLoad() { load(); }
  Q_INVOKABLE void requestRefresh() { refresh(); }

  // ---- Agents and pending registry updates (true: done and reloaded; false: refused unasked) ----
  QFuture<Result<bool>> createAgent(const AgentDraft& draft);
  QFuture<Result<bool>> updateAgent(const QString& id, const AgentDraft& draft);
  // Refuses (false) to delete the last seated agent.
  QFuture<Result<bool>> deleteAgent(const QString& id);
  // Only the keys the core applies from an update are taken; an empty list or another key is
  // refused unasked. The core then drops the whole pending update.
  QFuture<Result<bool>> acceptPendingUpdate(const QString& agentId, const QStringList& fields);
  QFuture<Result<bool>> dismissPendingUpdate(const QString& agentId);
  static const QStringList& pendingUpdateKeys();

  // ---- Loadouts and skills ----
  QFuture<Result<std::vector<GlueService::AgentLoadout>>> getLoadouts(const QString& agentId);
  QFuture<Result<bool>> setActiveLoadout(const QString& loadoutId);
  QFuture<Result<GlueService::AgentLoadout>> createLoadout(const QString& agentId, const QString& name);
  QFuture<Result<GlueService::AgentLoadout>> duplicateLoadout(const QString& loadoutId, const QString& newName);
  QFuture<Result<bool>> renameLoadout(const QString& loadoutId, const QString& name);
  QFuture<Result<bool>> deleteLoadout(const QString& loadoutId);
  // One tuning column by its stored name; the value must fit the column (a whole number, a finite
  // real, a Boolean or a text; null clears). Anything else is false without a core call.
  QFuture<Result<bool>> updateLoadoutField(const QString& loadoutId, const QString& field, const QVariant& value);
  QFuture<Result<bool>> equipSkill(const QString& loadoutId, const QString& skillId);
  QFuture<Result<bool>> unequipSkill(const QString& loadoutId, const QString& skillId);
  QFuture<Result<bool>> setSkillEager(const QString& loadoutId, const QString& skillId, bool eager);
  // The value a column accepts, or none when the column or the value's type is not one of them.
  static std::optional<GlueService::LoadoutValue> loadoutFieldValue(const QString& field, const QVariant& value);

  // ---- Party slots, registry ----
  // Seats an unseated agent in the lowest free slot from 1 to 6 or unseats a seated one; false
  // without a core call for an unknown agent, the last seated agent or a full party.
  QFuture<Result<bool>> toggleParty(const QString& agentId);
  // The core's answer; only a success patches the agent's row.
  QFuture<Result<bool>> setPartySlot(const QString& agentId, std::optional<int64_t> slot);
  // None while a synchronisation or reset runs.
  QFuture<std::optional<Result<GlueService::RegistrySyncResult>>> syncRegistry();
  // False unasked while a synchronisation or reset runs.
  QFuture<Result<bool>> resetToRegistry();

  // The pool the core calls run on (tests wait on it).
  QThreadPool& pool() { return pool_; }

 signals:
  void agentsChanged();
  void isLoadingChanged();
  void hasLoadedChanged();
  void isSyncingRegistryChanged();
  void lastRegistrySyncAtChanged();

 private:
  template <class T>
  QFuture<T> onPool(std::function<T()> call);
  template <class T>
  QFuture<Result<T>> change(std::function<Result<T>()> call);
  QFuture<void> joinNewest();
  QFuture<void> startLoad();
  void publish(roster::RosterSnapshot snapshot, quint64 patchMark);
  void setAgents(const QList<AgentConfig>& agents);
  void patchSlot(const QString& agentId, std::optional<int64_t> slot);
  void setLoading(bool value);
  void setLoaded(bool value);
  void setSyncing(bool value);
  void setLastSync(std::optional<QDateTime> value);

  QThreadPool pool_;
  AgentListModel agents_;
  AgentListModel party_;
  bool isLoading_ = false;
  bool hasLoaded_ = false;
  bool isSyncingRegistry_ = false;
  std::optional<QDateTime> lastRegistrySyncAt_;
  quint64 generation_ = 0;
  std::vector<std::shared_ptr<QPromise<void>>> waiters_;
  // Slot changes the core accepted, by sequence, kept until a load that began after them publishes.
  struct SlotPatch {
    quint64 seq;
    QString agentId;
    std::optional<int64_t> slot;
  };
  quint64 patchSeq_ = 0;
  std::vector<SlotPatch> patches_;
};

}  // namespace kivo
