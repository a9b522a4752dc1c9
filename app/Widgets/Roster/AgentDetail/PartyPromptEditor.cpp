/*
 * Turns what the user types into the party prompt editor into one delayed write per seat, and
 * works out which prompt a seat shows. `PartyPromptEditor` holds the text and hands each real
 * change to the `PartyPromptSaver`, which waits, writes the merged overrides and then updates the
 * participant cache. `load()` reads that cache first, so a reopened editor sees the last stored
 * prompt even when its own participant value is older.
 */
#include "Widgets/Roster/AgentDetail/PartyPromptEditor.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "Party/State/PartyState.h"
#include "Party/Window/PartyWindowRules.h"

namespace kivo {

namespace party_prompt {

// With overrides {"a":1} and the prompt "Hi" the result is {"a":1,"party_prompt":"Hi"}; absent,
// unparsable or non-object overrides give just {"party_prompt":"Hi"}. An earlier "party_prompt" is
// replaced, since insert overwrites an existing key.
QString overridesWithPrompt(const std::optional<std::string>& overrides, const QString& prompt) {
  QJsonObject object;
  if (overrides) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(*overrides));
    if (doc.isObject()) object = doc.object();
  }
  object.insert(QStringLiteral("party_prompt"), prompt);
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString title(const QString& role) {
  return role == QStringLiteral("moderator") ? QStringLiteral("Moderator Prompt") : QStringLiteral("Party Role Prompt");
}

}  // namespace party_prompt

PartyPromptSaver::PartyPromptSaver(PartyPromptServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

QString PartyPromptSaver::load(const AgentConfig& agent, const Participant& participant) const {
  const Participant record = services_.cached(participant.cacheKey()).value_or(participant);
  std::optional<QString> overrides;
  if (record.config_overrides) overrides = QString::fromStdString(*record.config_overrides);
  const AgentConfig effective = PartyState::effectiveConfig(agent, overrides);
  // A prompt that is present but empty is returned as it is; only an absent one falls through to
  // the default.
  if (effective.fields().partyPrompt) return *effective.fields().partyPrompt;
  return services_.defaultPrompt(participant.role == "moderator");
}

void PartyPromptSaver::edit(const Participant& participant, const QString& text) {
  const std::string key = participant.cacheKey();
  // The counter is shared by all seats, so a number is never reused. Two quick edits of one seat
  // get 1 and 2: the first timer finds 2 in `pending_` and returns, the second finds its own
  // number and saves. Timers are not cancelled, they just find themselves outdated.
  const quint64 generation = ++generation_;
  pending_[key] = generation;
  services_.after(party_prompt::kSaveDelayMs, [this, participant, text, key, generation] {
    const auto newest = pending_.find(key);
    if (newest == pending_.end() || newest->second != generation) return;
    pending_.erase(newest);
    save(participant, text);
  });
}

void PartyPromptSaver::save(const Participant& participant, const QString& text) {
  const QString json = party_prompt::overridesWithPrompt(participant.config_overrides, text);
  if (!services_.write(participant, json)) {
    services_.log(QStringLiteral("[PartyPromptSection] Failed to save party prompt: ") + services_.lastError());
    return;
  }
  Participant saved = participant;
  saved.config_overrides = json.toStdString();
  services_.cache(saved);
}

PartyPromptEditor::PartyPromptEditor(PartyPromptSaver& saver, QObject* parent) : QObject(parent), saver_(&saver) {}

void PartyPromptEditor::setAgent(const QVariant& agent) {
  agent_ = agent;
  emit inputsChanged();
}

void PartyPromptEditor::setParticipant(const QVariant& participant) {
  participant_ = participant;
  emit inputsChanged();
}

QString PartyPromptEditor::title() const {
  const auto p = party_window::participantFromVariant(participant_);
  return party_prompt::title(p ? QString::fromStdString(p->role) : QString());
}

void PartyPromptEditor::load() {
  const auto p = party_window::participantFromVariant(participant_);
  if (!p || !agent_.canConvert<AgentConfig>()) return;
  const QString prompt = saver_->load(agent_.value<AgentConfig>(), *p);
  if (prompt == text_) return;
  text_ = prompt;
  emit textChanged();
}

void PartyPromptEditor::edit(const QString& text) {
  if (text == text_) return;
  // Stored before the signal, so a handler that passes the same text back to `edit()` stops at the
  // comparison above and starts no second save.
  text_ = text;
  emit textChanged();
  if (const auto p = party_window::participantFromVariant(participant_)) saver_->edit(*p, text);
}

}  // namespace kivo
