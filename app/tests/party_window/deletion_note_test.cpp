// The card's word before a deletion that reaches beyond Kivo: the stream model asks the core (here
// the stand-in) what deleting the entry's message does, and hands its sentence on; "" when the
// deletion stays in Kivo or the core gives none.
#include <gtest/gtest.h>

#include "Party/Messages/Stream/MessageStreamModel.h"
#include "glue_fake.hpp"

namespace party_window_test {
namespace {

using namespace kivo;

PartyMessage message(const std::string& id) {
  GlueService::ChatItem i;
  i.id = id;
  i.item_type = "message";
  i.role = "user";
  i.content = "text of " + id;
  i.created_at = "2026-03-14T15:09:26Z";
  i.sequence_number = 1;
  return PartyMessage(i, std::nullopt);
}

TEST(MessageDeletionNote, TheModelGivesTheCoresSentenceForTheEntrysMessage) {
  glue_fake::reset();
  glue_fake::respond("glue_message_deletion_note", [](const std::vector<std::optional<std::string>>& args) {
    glue_fake::Answer a;
    if (args.at(0) == std::optional<std::string>("held")) a.text = "ZeroClaw holds this message too.";
    else if (args.at(0) == std::optional<std::string>("kept")) a.text = "";
    else a.text = std::nullopt;  // the core failed
    return a;
  });
  MessageStreamModel model;
  model.setMessages({message("held"), message("kept"), message("failed")});
  EXPECT_EQ(model.deletionNote(QStringLiteral("held")), QStringLiteral("ZeroClaw holds this message too."));
  EXPECT_EQ(model.deletionNote(QStringLiteral("kept")), QString());
  EXPECT_EQ(model.deletionNote(QStringLiteral("failed")), QString());
  EXPECT_EQ(model.deletionNote(QStringLiteral("gone")), QString());  // no such entry: the core is not asked
  EXPECT_EQ(glue_fake::calls_of("glue_message_deletion_note").size(), 3u);
  EXPECT_EQ(glue_fake::live_strings(), 0u);
}

}  // namespace
}  // namespace party_window_test
