#pragma once
// The party tab's prompt editor: shows a seat's party prompt and saves the user's edits half a
// second after the last one into the seat's configuration overrides (key "party_prompt"), in the
// core and, once the core took it, in the party store's participant cache.
//
// Loading never saves: only an edit starts the debounce, so a seat without its own prompt keeps
// following the core's default until the user changes it. The pending saves belong to a
// `PartyPromptSaver` that outlives the tab, so closing the detail view right after typing still
// saves.
#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Services/Glue/Core/Conversations.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

class QJSEngine;
class QQmlEngine;

namespace kivo {

namespace party_prompt {
inline constexpr int kSaveDelayMs = 500;
// The seat's overrides with "party_prompt" set to the text; other keys kept, overrides that are
// not a JSON object replaced.
QString overridesWithPrompt(const std::optional<std::string>& overrides, const QString& prompt);
// "Moderator Prompt" for the moderator seat, "Party Role Prompt" for any other.
QString title(const QString& role);
}  // namespace party_prompt

// What the saver reaches outside itself.
struct PartyPromptServices {
  using Participant = GlueService::ConversationParticipant;
  std::function<void(int delayMs, std::function<void()> run)> after;
  // The core's write; false with the core's last error in `lastError`.
  std::function<bool(const Participant& participant, const QString& overridesJson)> write;
  std::function<QString()> lastError;
  std::function<std::optional<Participant>(const std::string& cacheKey)> cached;
  std::function<void(const Participant&)> cache;
  // The core's built-in prompt, for the moderator or for any other role; empty when it has none.
  std::function<QString(bool moderator)> defaultPrompt;
  std::function<void(const QString& line)> log;
};

class PartyPromptSaver : public QObject {
  Q_OBJECT

 public:
  using Participant = GlueService::ConversationParticipant;
  explicit PartyPromptSaver(PartyPromptServices services, QObject* parent = nullptr);
  // The application's saver: QTimer, the facade, the shared party store.
  static PartyPromptSaver& shared();
  void setServices(PartyPromptServices services) { services_ = std::move(services); }

  // The prompt the seat shows: the effective configuration's (from the cached record when there
  // is one), else the core's default for its role.
  QString load(const AgentConfig& agent, const Participant& participant) const;
  // An edit: the save of this seat pending so far is dropped and this text saved after the delay.
  void edit(const Participant& participant, const QString& text);
  // Saves now: the write to the core, then on success the cache; a failure is one line.
  void save(const Participant& participant, const QString& text);

 private:
  PartyPromptServices services_;
  std::map<std::string, quint64> pending_;  // seat key -> the generation of its newest edit
  quint64 generation_ = 0;
};

// The QML side of one party tab: `agent` and `participant` as the detail view gives them, `text`
// the editor's content. `load()` fills `text` without saving; `edit(text)` is a user's change.
class PartyPromptEditor : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariant agent READ agent WRITE setAgent NOTIFY inputsChanged)
  Q_PROPERTY(QVariant participant READ participant WRITE setParticipant NOTIFY inputsChanged)
  Q_PROPERTY(QString title READ title NOTIFY inputsChanged)
  Q_PROPERTY(QString text READ text NOTIFY textChanged)

 public:
  explicit PartyPromptEditor(QObject* parent = nullptr);
  PartyPromptEditor(PartyPromptSaver& saver, QObject* parent = nullptr);

  const QVariant& agent() const { return agent_; }
  void setAgent(const QVariant& agent);
  const QVariant& participant() const { return participant_; }
  void setParticipant(const QVariant& participant);
  QString title() const;
  const QString& text() const { return text_; }

  Q_INVOKABLE void load();
  Q_INVOKABLE void edit(const QString& text);

 signals:
  void inputsChanged();
  void textChanged();

 private:
  PartyPromptSaver* saver_;
  QVariant agent_;
  QVariant participant_;
  QString text_;
};

// Makes the prompt section the agent detail view's Party tab. Called once at start-up with the
// application's engine; false when the section does not compile (its errors are printed).
bool registerPartyPromptSection(QQmlEngine* engine);

}  // namespace kivo
