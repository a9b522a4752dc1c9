// The application's prompt saver: Qt's timers, the facade and the shared party store.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <cstdio>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Content.h"
#include "Widgets/Roster/AgentDetail/AgentDetailSections.h"
#include "Widgets/Roster/AgentDetail/PartyPromptEditor.h"

namespace kivo {

PartyPromptSaver& PartyPromptSaver::shared() {
  // Created on first use and never deleted, so delayed saves do not depend on any editor's
  // lifetime. The services are set in a second step because the timer function needs the finished
  // saver as its context object: Qt drops a single shot whose context has been destroyed.
  static PartyPromptSaver* const saver = [] {
    auto* s = new PartyPromptSaver({});
    s->setServices({
        .after = [s](int delayMs, std::function<void()> run) { QTimer::singleShot(delayMs, s, std::move(run)); },
        .write =
            [](const Participant& p, const QString& json) {
              return GlueService::updateParticipantConfig(p.conversation_id, p.participant_id, p.role, json.toStdString());
            },
        .lastError = [] { return QString::fromStdString(GlueService::getLastError().value_or("unknown error")); },
        .cached = [](const std::string& key) { return PartyState::shared().cachedParticipant(key); },
        .cache = [](const Participant& p) { PartyState::shared().cacheParticipant(p); },
        .defaultPrompt =
            [](bool moderator) {
              return QString::fromStdString(moderator ? GlueService::getDefaultModeratorPrompt()
                                                      : GlueService::getDefaultPartyPrompt());
            },
        .log = [](const QString& line) { GlueService::printLine(line.toStdString()); },
    });
    return s;
  }();
  return *saver;
}

// QML creates the element through this constructor, so editors made there share one saver and its
// map of pending edits.
PartyPromptEditor::PartyPromptEditor(QObject* parent) : PartyPromptEditor(PartyPromptSaver::shared(), parent) {}

bool registerPartyPromptSection(QQmlEngine* engine) {
  // The engine is the component's parent and deletes it, also when the function returns early with
  // an error.
  auto* section = new QQmlComponent(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Roster/AgentDetail/PartyPromptSection.qml")), engine);
  if (section->isError()) {
    std::printf("[PartyPromptSection] %s\n", qPrintable(section->errorString().trimmed()));
    // Standard output may be fully buffered when it is not a terminal; without the flush the
    // message could appear much later.
    std::fflush(stdout);
    return false;
  }
  return AgentDetailSections::shared()->registerSection(AgentDetailSections::party, section);
}

}  // namespace kivo
