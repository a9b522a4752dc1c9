#pragma once
// The state of one open agent detail screen: the record it shows (always the roster's live one),
// its tabs and selection, and the review card of a pending registry update with its accept and
// dismiss flows. The view binds to it; tests drive it without pixels.
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QQmlParserStatus>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Widgets/Roster/AgentDetail/AgentDetailModels.h"
#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

// How an accept or dismissal ended: done (and the roster reloaded), or refused with the core's
// error text when it gave one.
struct PendingUpdateOutcome {
  bool ok = false;
  std::optional<QString> error;
};

// The two store calls of the review; futures resolve on the GUI thread's side.
class PendingUpdateBackend : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  virtual QFuture<PendingUpdateOutcome> acceptPendingUpdate(const QString& agentId, const QStringList& fields) = 0;
  virtual QFuture<PendingUpdateOutcome> dismissPendingUpdate(const QString& agentId) = 0;

  // The application's agent store.
  static PendingUpdateBackend& shared();
};

class AgentStore;

// The review's calls on an agent store, with the core's error text carried from the store's result.
class StorePendingUpdateBackend : public PendingUpdateBackend {
  Q_OBJECT

 public:
  explicit StorePendingUpdateBackend(AgentStore& store, QObject* parent = nullptr)
      : PendingUpdateBackend(parent), store_(store) {}
  QFuture<PendingUpdateOutcome> acceptPendingUpdate(const QString& agentId, const QStringList& fields) override;
  QFuture<PendingUpdateOutcome> dismissPendingUpdate(const QString& agentId) override;

 private:
  AgentStore& store_;
};

class AgentDetailController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  // Given an AgentConfig or its dictionary (AgentConfig::toVariantMap); anything else is ignored.
  Q_PROPERTY(QVariant agent READ agentValue WRITE setAgentValue NOTIFY agentChanged)
  // The roster and the review's store calls (null: the application's).
  Q_PROPERTY(kivo::LoadoutBackend* backend READ backend WRITE setBackend NOTIFY backendChanged)
  Q_PROPERTY(kivo::PendingUpdateBackend* updates READ updates WRITE setUpdates NOTIFY backendChanged)
  Q_PROPERTY(QVariant participant READ participant WRITE setParticipant NOTIFY participantChanged)
  Q_PROPERTY(kivo::AgentConfig currentAgent READ currentAgent NOTIFY currentAgentChanged)
  Q_PROPERTY(QStringList tabs READ tabs NOTIFY currentAgentChanged)
  Q_PROPERTY(QString selectedTab READ selectedTab NOTIFY selectedTabChanged)
  Q_PROPERTY(QVariantList pendingChanges READ pendingChangesValue NOTIFY reviewChanged)
  Q_PROPERTY(bool showsPendingUpdateCard READ showsPendingUpdateCard NOTIFY reviewChanged)
  Q_PROPERTY(bool isApplyingPendingUpdate READ isApplyingPendingUpdate NOTIFY applyingChanged)
  Q_PROPERTY(QVariant pendingUpdateError READ pendingUpdateErrorValue NOTIFY pendingUpdateErrorChanged)

 public:
  explicit AgentDetailController(QObject* parent = nullptr)
      : AgentDetailController(&LoadoutBackend::shared(), &PendingUpdateBackend::shared(), parent) {}
  AgentDetailController(LoadoutBackend* roster, PendingUpdateBackend* updates, QObject* parent = nullptr);

  // The record the screen was opened with; the first one also decides the initial tab.
  const AgentConfig& agent() const { return agent_; }
  void setAgent(const AgentConfig& agent);
  QVariant agentValue() const { return hasAgent_ ? QVariant::fromValue(agent_) : QVariant(); }
  void setAgentValue(const QVariant& value);
  LoadoutBackend* backend() const { return roster_; }
  void setBackend(LoadoutBackend* backend);
  PendingUpdateBackend* updates() const { return updates_; }
  void setUpdates(PendingUpdateBackend* updates);

  // Made from QML, the controller looks at the roster and the review only once all its properties
  // are set (so a test's backends are in place before anything is asked).
  void classBegin() override { complete_ = false; }
  void componentComplete() override;
  // Held only to be handed on; its presence offers the Party tab.
  const QVariant& participant() const { return participant_; }
  void setParticipant(const QVariant& participant);

  const AgentConfig& currentAgent() const { return current_; }
  QStringList tabs() const;
  QString selectedTab() const { return agent_detail::tabName(selected_); }
  Q_INVOKABLE void selectTab(const QString& name);

  const QList<agent_detail::PendingFieldChange>& pendingChanges() const { return review_.changes; }
  QVariantList pendingChangesValue() const;
  bool showsPendingUpdateCard() const { return review_.showsCard; }
  bool isApplyingPendingUpdate() const { return applying_; }
  const std::optional<QString>& pendingUpdateError() const { return error_; }
  QVariant pendingUpdateErrorValue() const { return error_ ? QVariant(*error_) : QVariant(); }

  Q_INVOKABLE void acceptAll();
  // The row of that id; an unknown id does nothing.
  Q_INVOKABLE void acceptChange(const QString& id);
  Q_INVOKABLE void dismissPendingUpdate();

 signals:
  void agentChanged();
  void backendChanged();
  void participantChanged();
  void currentAgentChanged();
  void selectedTabChanged();
  void reviewChanged();
  void applyingChanged();
  void pendingUpdateErrorChanged();

 private:
  void refreshCurrent();
  void applyFields(const QStringList& keys);
  void runFlow(QFuture<PendingUpdateOutcome> flow, const QString& fallback);
  void autoDismissIfNoVisibleDiffs();
  void setApplying(bool applying);
  void setError(std::optional<QString> error);

  bool complete_ = true;
  QPointer<LoadoutBackend> roster_;
  QPointer<PendingUpdateBackend> updates_;
  AgentConfig agent_;
  AgentConfig current_;
  bool hasAgent_ = false;
  QVariant participant_;
  agent_detail::Tab selected_ = agent_detail::Tab::Prompt;
  agent_detail::PendingReview review_;
  // The pending text the automatic dismissal last looked at; a new text gives it another try.
  std::optional<std::optional<QString>> reviewedText_;
  bool applying_ = false;
  std::optional<QString> error_;
};

}  // namespace kivo
