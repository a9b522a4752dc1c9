#pragma once
// What the loadout bar and the loadout sections of the agent detail view use: the roster and the
// core's loadout calls behind one narrow interface (the store in the application, a scripted
// stand-in in tests), a clock for their delays, and the name rules their lists share.
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariant>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <optional>

#include "Environment/SectionClock.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo {

class AgentStore;

// One of an agent's loadouts as the bar lists it.
struct LoadoutEntry {
  QString id;
  QString name;
  bool isActive = false;
  bool operator==(const LoadoutEntry&) const = default;
};

// One entry of a catalogue: a skill of the skills folder, or a connected integration.
struct CatalogEntry {
  QString id;
  QString name;
  std::optional<QString> description;
  bool operator==(const CatalogEntry&) const = default;
};

// The roster and the core calls of the loadout views. Every changing call that succeeds has
// reloaded the roster before its future resolves; a failure reloads nothing. Futures resolve on
// the GUI thread's side of the continuation (callers continue with a context object).
class LoadoutBackend : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // The roster's current record of the agent, when it holds one.
  virtual std::optional<AgentConfig> agent(const QString& id) const = 0;
  virtual QFuture<void> refresh() = 0;

  // Writes one tuning field of a loadout (null clears it) without reloading. Saves run one after
  // another in the order they were asked for, so the last one asked is the one that stays.
  virtual QFuture<bool> saveField(const QString& loadoutId, const QString& field, const QVariant& value) = 0;

  virtual QFuture<QList<LoadoutEntry>> loadouts(const QString& agentId) = 0;
  virtual QFuture<bool> activateLoadout(const QString& loadoutId) = 0;
  virtual QFuture<std::optional<LoadoutEntry>> createLoadout(const QString& agentId, const QString& name) = 0;
  virtual QFuture<bool> duplicateLoadout(const QString& loadoutId, const QString& newName) = 0;
  virtual QFuture<bool> deleteLoadout(const QString& loadoutId) = 0;

  virtual QFuture<QList<CatalogEntry>> skillCatalogue() = 0;
  virtual QFuture<bool> equipSkill(const QString& loadoutId, const QString& skillId) = 0;
  virtual QFuture<bool> unequipSkill(const QString& loadoutId, const QString& skillId) = 0;
  virtual QFuture<bool> setSkillEager(const QString& loadoutId, const QString& skillId, bool eager) = 0;

  virtual QFuture<QList<CatalogEntry>> connectedIntegrations() = 0;
  virtual QFuture<bool> equipIntegration(const QString& loadoutId, const QString& integrationId) = 0;
  virtual QFuture<bool> unequipIntegration(const QString& loadoutId, const QString& integrationId) = 0;
  // Whether the loadout's party turns come with the workspace tools (none when the core cannot
  // say), and the switch.
  virtual QFuture<std::optional<bool>> workspaceTools(const QString& loadoutId) = 0;
  virtual QFuture<bool> setWorkspaceTools(const QString& loadoutId, bool on) = 0;

  // The tuning fields the agent's model refuses (what its requests leave out); empty when it
  // refuses none, when nothing says, and when the core cannot be asked.
  virtual QFuture<QStringList> refusedParameters(const QString& agentId) = 0;

  // The backend the views use unless a test gives another: the application's agent store.
  static LoadoutBackend& shared();

 signals:
  // A roster has been published (once per load, however it was started).
  void rosterPublished();
};

// The backend over an agent store: the store's operations, and the core calls the store has none
// for (field saves, catalogues, integration links) on threads of their own.
class StoreLoadoutBackend : public LoadoutBackend {
  Q_OBJECT

 public:
  explicit StoreLoadoutBackend(AgentStore& store, QObject* parent = nullptr);
  ~StoreLoadoutBackend() override;

  std::optional<AgentConfig> agent(const QString& id) const override;
  QFuture<void> refresh() override;
  QFuture<bool> saveField(const QString& loadoutId, const QString& field, const QVariant& value) override;
  QFuture<QList<LoadoutEntry>> loadouts(const QString& agentId) override;
  QFuture<bool> activateLoadout(const QString& loadoutId) override;
  QFuture<std::optional<LoadoutEntry>> createLoadout(const QString& agentId, const QString& name) override;
  QFuture<bool> duplicateLoadout(const QString& loadoutId, const QString& newName) override;
  QFuture<bool> deleteLoadout(const QString& loadoutId) override;
  QFuture<QList<CatalogEntry>> skillCatalogue() override;
  QFuture<bool> equipSkill(const QString& loadoutId, const QString& skillId) override;
  QFuture<bool> unequipSkill(const QString& loadoutId, const QString& skillId) override;
  QFuture<bool> setSkillEager(const QString& loadoutId, const QString& skillId, bool eager) override;
  QFuture<QList<CatalogEntry>> connectedIntegrations() override;
  QFuture<bool> equipIntegration(const QString& loadoutId, const QString& integrationId) override;
  QFuture<bool> unequipIntegration(const QString& loadoutId, const QString& integrationId) override;
  QFuture<std::optional<bool>> workspaceTools(const QString& loadoutId) override;
  QFuture<bool> setWorkspaceTools(const QString& loadoutId, bool on) override;
  QFuture<QStringList> refusedParameters(const QString& agentId) override;

  // Waits until every call handed to the backend's own threads has ended (tests, shutdown).
  void waitForDone();

 private:
  QFuture<bool> linkThenRefresh(std::function<bool()> call);

  AgentStore& store_;
  // One thread: field saves reach the core in the order they were made.
  QThreadPool saves_;
  QThreadPool calls_;
};

// What the bar's and the sections' controllers share: the agent record their host hands them
// (the reloaded one after every roster reload) and the backend they call (the application's unless
// one is given; null gives the application's back).
class LoadoutSectionController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ANONYMOUS
  Q_PROPERTY(kivo::AgentConfig agent READ agent WRITE setAgent NOTIFY agentChanged)
  Q_PROPERTY(kivo::LoadoutBackend* backend READ backend WRITE setBackend NOTIFY backendChanged)

 public:
  LoadoutSectionController(LoadoutBackend* backend, QObject* parent);

  const AgentConfig& agent() const { return agent_; }
  void setAgent(const AgentConfig& agent);
  LoadoutBackend* backend() const { return backend_; }
  void setBackend(LoadoutBackend* backend);

  // Made from QML, a controller asks its backend nothing until all its properties are set.
  void classBegin() override { complete_ = false; }
  void componentComplete() override;

 signals:
  void agentChanged();
  void backendChanged();

 protected:
  // The new record is in place; `previous` is none the first time.
  virtual void agentReplaced(const std::optional<AgentConfig>& previous) = 0;
  virtual void backendReplaced(LoadoutBackend* previous) { Q_UNUSED(previous); }
  // Fetches what the controller lists (none by default); asked again for another backend.
  virtual void fetch() {}
  bool isComplete() const { return complete_; }

  LoadoutBackend* backend_;
  AgentConfig agent_;

 private:
  bool hasAgent_ = false;
  bool complete_ = true;
};

// Fetches of one kind where only the newest applies: an answer that arrives after a newer fetch
// was asked for is dropped, whatever order the answers come in. The counter belongs to `context`.
template <class T, class Apply>
void applyNewest(QObject* context, quint64& counter, QFuture<T> fetched, Apply apply) {
  const quint64 fetch = ++counter;
  fetched.then(context, [&counter, fetch, apply = std::move(apply)](T value) mutable {
    if (fetch == counter) apply(std::move(value));
  });
}

namespace loadout_text {
// The first `limit` user-perceived characters of a name (grapheme clusters, so an emoji or an
// accented letter is never cut in half).
QString cutName(const QString& name, int limit = 28);
// A stable sort by name with the locale's case-insensitive comparison; equal names keep their order.
void sortByName(QList<CatalogEntry>& entries);
// The description trimmed of blanks and line breaks, or "No description" when nothing is left.
QString descriptionOrPlaceholder(const std::optional<QString>& description);
}  // namespace loadout_text

}  // namespace kivo
