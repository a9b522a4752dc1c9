/*
 * Compares the texts of the notification names at run time and pins the shape of the two payload
 * types at compile time. Both payloads are then wrapped in a QVariant and read back, one built
 * directly and one through the centre's own factory method.
 */
#include <gtest/gtest.h>
#include <type_traits>

#include "Notifications/Notifications.h"

namespace {

TEST(NotificationNames, EachNameIsItsOwnText) {
  namespace n = kivo::notification;
  // Pointers keep the table tied to the constants themselves, and the text beside each is what a
  // caller using a plain string would have to post.
  const std::pair<const QString*, const char*> names[] = {
      {&n::openNode, "openNode"},
      {&n::openAgentDetail, "openAgentDetail"},
      {&n::openAgentCreation, "openAgentCreation"},
      {&n::openAgentEdit, "openAgentEdit"},
      {&n::openPromptCreation, "openPromptCreation"},
      {&n::openEntryBrowser, "openEntryBrowser"},
      {&n::openMoveDetail, "openMoveDetail"},
      {&n::recenter, "recenter"},
      {&n::refreshGraph, "refreshGraph"},
      {&n::consoleInput, "consoleInput"},
  };
  for (const auto& [name, text] : names) {
    EXPECT_EQ(*name, QLatin1String(text));
  }
}

// Payloads are made whole, with no way to make an empty one or to change a field afterwards.
static_assert(!std::is_default_constructible_v<kivo::EntryBrowserPayload>);
static_assert(!std::is_default_constructible_v<kivo::MoveDetailPayload>);
static_assert(!std::is_copy_assignable_v<kivo::EntryBrowserPayload>);
static_assert(!std::is_copy_assignable_v<kivo::MoveDetailPayload>);

TEST(NotificationPayloads, CarryTheirFieldsThroughAVariant) {
  const QVariantList entries{QVariantMap{{"id", "e1"}}, QVariantMap{{"id", "e2"}}};
  const QVariant entry = QVariant::fromValue(kivo::EntryBrowserPayload(entries, QString("e2")));
  const auto& browsed = *static_cast<const kivo::EntryBrowserPayload*>(entry.constData());
  EXPECT_EQ(browsed.entries(), entries);
  EXPECT_EQ(browsed.initialEntryId(), QString("e2"));

  // The 5 is an initial id of the wrong type: the payload is still made with its one move, but
  // with no initial id.
  const QVariant move = kivo::NotificationCenter::defaultCenter()->moveDetailPayload({QVariantMap{{"id", "m1"}}}, 5);
  const auto& detail = *static_cast<const kivo::MoveDetailPayload*>(move.constData());
  // The cast above checks nothing, so the type is asserted before `detail` is read; a mismatch
  // ends the test here.
  ASSERT_EQ(move.metaType(), QMetaType::fromType<kivo::MoveDetailPayload>());
  EXPECT_EQ(detail.moves().size(), 1);
  EXPECT_EQ(detail.initialMoveId(), std::nullopt) << "an id that is not a text is none";
}

}  // namespace
