// The party section on the application's core, settings and party store.
#include <QThreadPool>

#include "Attic/SettingsStorage.h"
#include "Attic/Sections/PartyArchiveModel.h"
#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Messages.h"

namespace kivo {

PartyArchiveServices PartyArchiveServices::core() {
  return {
      .archived = [](uint32_t limit) { return GlueService::getArchivedConversations(limit); },
      .childMessageCount = [](const std::string& id) { return GlueService::getChildMessageCount(id); },
      .restore = [](const std::string& id) { return GlueService::setConversationArchived(id, false); },
      .remove = [](const std::string& id) { return GlueService::deleteConversation(id); },
      .runInBackground = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); },
      .formats =
          [] {
            auto formats = GlueService::listFormats();
            return formats ? std::move(*formats) : std::vector<GlueService::Format>{};
          },
      .defaultFormatId = [] { return SettingsStorage::shared()->defaultFormatId(); },
      .setDefaultFormatId = [](const QString& id) { SettingsStorage::shared()->setDefaultFormatId(id); },
      .partyChanged = [] { PartyState::shared().refresh(); },
  };
}

PartyArchiveModel::PartyArchiveModel(QObject* parent) : PartyArchiveModel(PartyArchiveServices::core(), parent) {}

}  // namespace kivo
