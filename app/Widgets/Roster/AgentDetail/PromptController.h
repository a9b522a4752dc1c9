#pragma once
// The system prompt editor of an agent's active loadout. Typing is saved half a second after the
// last key; a waiting edit is saved at once on every way out (flush: the section leaving the
// screen, the controller going away, the application quitting). The typed text is never replaced
// by a stored prompt while an edit waits or while the section's own save and its reload run; only
// a change of active loadout drops a waiting edit.
#include <QObject>
#include <QSet>
#include <QtQml/qqmlregistration.h>

#include "Widgets/Roster/AgentDetail/LoadoutServices.h"

namespace kivo {

class PromptController : public LoadoutSectionController {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(bool hasPendingSave READ hasPendingSave NOTIFY hasPendingSaveChanged)

 public:
  static constexpr int kSaveDelayMs = 500;
  static constexpr const char* kField = "system_prompt";

  explicit PromptController(QObject* parent = nullptr);
  PromptController(LoadoutBackend& backend, SectionClock& clock, QObject* parent = nullptr);
  ~PromptController() override;

  const QString& text() const { return text_; }
  bool hasPendingSave() const { return pending_; }

  // The user's text (the editor's change); the controller's own assignments come back here as
  // no-ops because they already equal the text.
  Q_INVOKABLE void edit(const QString& text);
  // Saves a waiting edit at once (the section leaves the screen).
  Q_INVOKABLE void flush();

 signals:
  void textChanged();
  void hasPendingSaveChanged();

 protected:
  void agentReplaced(const std::optional<AgentConfig>& previous) override;

 private:
  void hydrate();
  void setText(const QString& text);
  void setPending(bool pending);
  void cancelTimer();
  void save(quint64 token, QString loadoutId, QString text);
  void finish(quint64 token);

  SectionClock* clock_;
  QString text_;
  bool pending_ = false;
  SectionClock::Token timer_ = 0;
  quint64 nextToken_ = 0;
  // The newest delayed save; only its end clears the pending state.
  quint64 newest_ = 0;
  // Saves of this loadout that are running (save and reload).
  QSet<quint64> running_;
};

}  // namespace kivo
