#pragma once
// The loadout controllers' tests: a scripted backend that logs every call with the time of the
// hand-driven clock, answers at once unless told to hold an answer, and agent records to give.
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QPromise>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace loadouts_test {

using namespace kivo;
using Log = std::vector<std::string>;

inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Time moves only when the test says so; due actions run in order of their time, then of arming.
class FakeClock : public SectionClock {
 public:
  Token after(int milliseconds, std::function<void()> action) override {
    timers_[++next_] = {now + milliseconds, std::move(action)};
    return next_;
  }
  // The loadout controllers only delay; a repeating timer would be a change this clock must learn.
  Token every(int, std::function<void()>) override {
    ADD_FAILURE() << "FakeClock has no repeating timers";
    return 0;
  }
  void cancel(Token token) override { timers_.erase(token); }
  void advance(qint64 milliseconds) {
    const qint64 target = now + milliseconds;
    settle();
    for (;;) {
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.first <= target && (due == timers_.end() || it->second.first < due->second.first)) due = it;
      if (due == timers_.end()) break;
      now = due->second.first;
      auto action = std::move(due->second.second);
      timers_.erase(due);
      action();
      settle();
    }
    now = target;
  }
  size_t armed() const { return timers_.size(); }

  qint64 now = 0;

 private:
  Token next_ = 0;
  std::map<Token, std::pair<qint64, std::function<void()>>> timers_;
};

inline std::string json(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return "null";
  return QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}

// Every call is logged as "<time> <call> <arguments>"; `refused` names calls that fail; a call
// named in `held` keeps its answer until `release`.
class FakeBackend : public LoadoutBackend {
 public:
  explicit FakeBackend(const FakeClock& clock) : clock_(clock) {}

  std::optional<AgentConfig> agent(const QString& id) const override {
    auto it = roster.find(id);
    return it == roster.end() ? std::nullopt : std::optional<AgentConfig>(it->second);
  }
  QFuture<void> refresh() override {
    record("refresh", {});
    emit rosterPublished();
    return QtFuture::makeReadyFuture();
  }
  QFuture<bool> saveField(const QString& l, const QString& field, const QVariant& value) override {
    return flag("save", {l, field, QString::fromStdString(json(value))}, false);
  }
  QFuture<QList<LoadoutEntry>> loadouts(const QString& agentId) override {
    record("loadouts", {agentId});
    auto promise = std::make_shared<QPromise<QList<LoadoutEntry>>>();
    promise->start();
    if (held.contains("loadouts")) {
      heldLoadouts.push_back(promise);
    } else {
      promise->addResult(loadoutList);
      promise->finish();
    }
    return promise->future();
  }
  QFuture<bool> activateLoadout(const QString& id) override { return flag("activate", {id}); }
  QFuture<std::optional<LoadoutEntry>> createLoadout(const QString& agentId, const QString& name) override {
    record("create", {agentId, name});
    if (refused.contains("create")) return QtFuture::makeReadyFuture(std::optional<LoadoutEntry>());
    refresh();
    return QtFuture::makeReadyFuture(std::optional<LoadoutEntry>(LoadoutEntry{"new-" + name, name, false}));
  }
  QFuture<bool> duplicateLoadout(const QString& id, const QString& name) override { return flag("duplicate", {id, name}); }
  QFuture<bool> deleteLoadout(const QString& id) override { return flag("delete", {id}); }
  QFuture<QList<CatalogEntry>> skillCatalogue() override { return list("skills", skills); }
  QFuture<bool> equipSkill(const QString& l, const QString& s) override { return flag("equipSkill", {l, s}); }
  QFuture<bool> unequipSkill(const QString& l, const QString& s) override { return flag("unequipSkill", {l, s}); }
  QFuture<bool> setSkillEager(const QString& l, const QString& s, bool eager) override {
    return flag("eager", {l, s, eager ? "true" : "false"});
  }
  QFuture<QList<CatalogEntry>> connectedIntegrations() override { return list("connected", integrations); }
  QFuture<bool> equipIntegration(const QString& l, const QString& i) override { return flag("equipTool", {l, i}); }
  QFuture<bool> unequipIntegration(const QString& l, const QString& i) override { return flag("unequipTool", {l, i}); }
  QFuture<std::optional<bool>> workspaceTools(const QString&) override { return QtFuture::makeReadyFuture(std::optional<bool>(workspaceOn)); }
  QFuture<bool> setWorkspaceTools(const QString& l, bool on) override {
    workspaceOn = on;
    return flag("workspaceTools", {l, on ? QStringLiteral("on") : QStringLiteral("off")});
  }
  bool workspaceOn = true;
  // Kept out of the log: every section asks it once it is built, which the call logs do not follow.
  QFuture<QStringList> refusedParameters(const QString& agentId) override {
    refusedAsked.push_back(agentId);
    auto it = refusedByAgent.find(agentId);
    return QtFuture::makeReadyFuture(it == refusedByAgent.end() ? QStringList{} : it->second);
  }

  // Answers the oldest held flag call.
  void release(size_t index, bool ok) {
    auto& [promise, reload] = heldFlags.at(index);
    if (ok && reload) refresh();
    promise->addResult(ok);
    promise->finish();
    settle();
  }
  void answerLoadouts(size_t index, QList<LoadoutEntry> list) {
    heldLoadouts.at(index)->addResult(std::move(list));
    heldLoadouts.at(index)->finish();
    settle();
  }
  void answerList(size_t index, QList<CatalogEntry> list) {
    heldLists.at(index)->addResult(std::move(list));
    heldLists.at(index)->finish();
    settle();
  }
  Log take() { return std::exchange(log, {}); }
  // How many logged calls are of this name.
  size_t count(const std::string& call) const {
    return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
      const size_t start = line.find(' ') + 1, end = line.find(' ', start);
      return line.substr(start, end == std::string::npos ? std::string::npos : end - start) == call;
    });
  }

  Log log;
  std::set<QString> refused;
  std::set<QString> held;
  std::map<QString, AgentConfig> roster;
  QList<LoadoutEntry> loadoutList;
  QList<CatalogEntry> skills;
  QList<CatalogEntry> integrations;
  std::map<QString, QStringList> refusedByAgent;
  QStringList refusedAsked;
  std::vector<std::pair<std::shared_ptr<QPromise<bool>>, bool>> heldFlags;
  std::vector<std::shared_ptr<QPromise<QList<LoadoutEntry>>>> heldLoadouts;
  std::vector<std::shared_ptr<QPromise<QList<CatalogEntry>>>> heldLists;

 private:
  void record(const std::string& call, const QStringList& args) {
    QStringList words{QString::number(clock_.now), QString::fromStdString(call)};
    words += args;
    log.push_back(words.join(' ').toStdString());
  }
  // A changing call; on success the roster reloads before the answer (unless `reloads` is false).
  QFuture<bool> flag(const std::string& call, const QStringList& args, bool reloads = true) {
    record(call, args);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    if (held.contains(QString::fromStdString(call))) {
      heldFlags.emplace_back(promise, reloads);
      return promise->future();
    }
    const bool ok = !refused.contains(QString::fromStdString(call));
    if (ok && reloads) refresh();
    promise->addResult(ok);
    promise->finish();
    return promise->future();
  }
  QFuture<QList<CatalogEntry>> list(const std::string& call, const QList<CatalogEntry>& items) {
    record(call, {});
    auto promise = std::make_shared<QPromise<QList<CatalogEntry>>>();
    promise->start();
    if (held.contains(QString::fromStdString(call))) {
      heldLists.push_back(promise);
    } else {
      promise->addResult(items);
      promise->finish();
    }
    return promise->future();
  }

  const FakeClock& clock_;
};

// An agent with the given active loadout ("" for none) and fields.
inline AgentConfig agentWith(const QString& loadoutId, const std::function<void(AgentFields&)>& edit = {}) {
  AgentFields f;
  f.id = "agent-1";
  f.name = "Ada";
  f.loadoutId = loadoutId;
  if (!loadoutId.isEmpty()) f.loadoutName = "Main";
  if (edit) edit(f);
  return AgentConfig(std::move(f));
}

}  // namespace loadouts_test
