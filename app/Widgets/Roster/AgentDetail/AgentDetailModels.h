#pragma once
// The logic of the agent detail view without pixels: which tabs an agent offers and which record
// the screen shows, and the review of a pending registry update (its rows, the keys each accept
// sends, and when the proposal is shown or dismissed without asking).
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo::agent_detail {

// ---- Tabs ----

// In the order the strip lists them.
enum class Tab { Harness, Prompt, Tools, Skills, Tuning, Party };

// The tab's label, also its identity in the strip.
QString tabName(Tab tab);
// Exactly the six labels (case-sensitive); anything else is none.
std::optional<Tab> tabFromName(const QString& name);
// Harness only for an agent with a harness id, Party only when a participant was given.
QList<Tab> availableTabs(const AgentConfig& agent, bool hasParticipant);
// Decided once, from the record the screen was opened with.
Tab initialTab(const AgentConfig& agent);
// The roster's record with the same id, else the record the screen was given.
AgentConfig currentAgent(const AgentConfig& given, const QList<AgentConfig>& roster);

// ---- Level ----

// How far through its level the agent is: xp clamped to 0...1; a non-finite value is 0 (an empty bar).
double levelFraction(double xp);
// The whole percent reached, truncated: "45%" for 0.456.
QString levelPercentText(double xp);

// ---- Pending update review ----

// The proposal as the core keeps it; absent fields were missing or null.
struct PendingPayload {
  std::optional<QString> name;
  std::optional<QString> modelVersionId;
  std::optional<qint64> level;
  std::optional<double> xp;
  std::optional<QString> accentColor;
  std::optional<bool> avatarTintable;
  std::optional<QString> customModel;
  bool operator==(const PendingPayload&) const = default;
};

// One row of the review: what accepting it sends is `fieldKeys`.
struct PendingFieldChange {
  QString id;
  QString title;
  QString oldValue;
  QString newValue;
  QStringList fieldKeys;
  bool operator==(const PendingFieldChange&) const = default;
};

// None for an absent text, a text that is not a JSON object, or a key holding a value of the wrong type.
std::optional<PendingPayload> decodePendingSnapshot(const std::optional<QString>& text);
// The visible differences, in the order Name, Model, Accent, Avatar Tint.
QList<PendingFieldChange> buildPendingChanges(const AgentConfig& agent, const PendingPayload& payload);
// The payload keys present in the proposal, in a fixed order.
QStringList pendingFieldKeys(const std::optional<PendingPayload>& payload);
// The rows' keys in row order, then the present keys, without repeats.
QStringList acceptAllFieldKeys(const QList<PendingFieldChange>& changes, const std::optional<PendingPayload>& payload);
// The keys in order with repeats dropped (the first occurrence stays).
QStringList withoutRepeats(const QStringList& keys);

// The whole review of one agent's record.
struct PendingReview {
  std::optional<PendingPayload> payload;
  QList<PendingFieldChange> changes;
  bool showsCard = false;    // a pending text with at least one row
  bool autoDismiss = false;  // a pending text with no row (an undecodable one included)
};
PendingReview reviewPendingUpdate(const AgentConfig& agent);

}  // namespace kivo::agent_detail

namespace kivo {

// The level line of the views: AgentLevel.fraction(agent.xp), AgentLevel.percentText(agent.xp).
class AgentLevel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE double fraction(double xp) const { return agent_detail::levelFraction(xp); }
  Q_INVOKABLE QString percentText(double xp) const { return agent_detail::levelPercentText(xp); }
};

}  // namespace kivo
