/*
 * Carries the user's toggle to the core and lays reaction events into the messages held. A toggle
 * changes no message itself: the event the core returns goes to the send path's handleEvent, the
 * route by which reaction events reach applyAdded and applyRemoved. Those two differ only in the
 * change they hand to updateBucket, which finds the message, applies the change to a copy of its
 * buckets and sorts them again.
 */
#include "Party/State/PartyReactions.h"

#include <algorithm>
#include <functional>

#include "Party/State/PartyState.h"
#include "Services/Glue/Core/Reactions.h"

namespace kivo {

void PartyReactions::toggle(const PartyMessage& message, const QString& emoji) {
  if (message.itemType() != GlueService::ItemType::message) return;
  const std::optional<QString> conversation =
      store_.threads_.mode().isPrivate() ? store_.threads_.workspace() : store_.sessions_.currentId();
  if (!conversation) return;
  // Spaces around the emoji are cut before it is sent, as buckets are matched by the exact string.
  const QString trimmed = emoji.trimmed();
  if (trimmed.isEmpty()) return;
  const std::optional<GlueService::PartyEvent> event =
      GlueService::partyToggleReaction(ss(*conversation), ss(message.id()), ss(trimmed));
  if (!event) {
    log("Failed to toggle reaction: " + qs(lastErrorText()));
    return;
  }
  store_.send_.handleEvent(*event, std::nullopt);
}

void PartyReactions::toggle(const QString& messageId, const QString& emoji) {
  // Stops at the first message with the id; an id not among the messages shown does nothing.
  for (const PartyMessage& message : store_.currentMessages())
    if (message.id() == messageId) return toggle(message, emoji);
}

void PartyReactions::applyAdded(const std::string& sessionId, const std::string& messageId,
                                const std::string& reactorParticipantId, const std::string& emoji) {
  updateBucket(sessionId, messageId, reactorParticipantId, emoji, [&](PartyMessage::Reactions& buckets, auto bucket, bool byUser) {
    if (bucket == buckets.end()) {
      buckets.push_back(GlueService::ReactionBucket{emoji, 1, byUser});
      return;
    }
    ++bucket->count;
    // Only ever raised here: another participant's reaction must not clear the user's own mark.
    if (byUser) bucket->viewerSelected = true;
  });
}

void PartyReactions::applyRemoved(const std::string& sessionId, const std::string& messageId,
                                  const std::string& reactorParticipantId, const std::string& emoji) {
  updateBucket(sessionId, messageId, reactorParticipantId, emoji, [&](PartyMessage::Reactions& buckets, auto bucket, bool byUser) {
    if (bucket == buckets.end()) return;
    // The last reaction takes the bucket with it, so no bucket stays with a count of 0: 1 is
    // erased, 3 becomes 2.
    if (bucket->count - 1 < 1) {
      buckets.erase(bucket);
      return;
    }
    --bucket->count;
    if (byUser) bucket->viewerSelected = false;
  });
}

void PartyReactions::updateBucket(const std::string& sessionId, const std::string& messageId,
                                  const std::string& reactorParticipantId, const std::string& emoji,
                                  const BucketUpdate& update) {
  PartyState::Publish publish(store_);
  // The first message with the id: updated and sorted, most used first; equal counts by the
  // emoji's code points (UTF-8 bytes compare in code point order); stable. False when there is none.
  const QString id = qs(messageId);
  const auto edit = [&](std::vector<PartyMessage>& messages) {
    auto message = std::ranges::find(messages, id, &PartyMessage::id);
    if (message == messages.end()) return false;
    PartyMessage::Reactions buckets = message->reactions();
    // Looked up for the session of the event. When the user's id there is unknown, the reaction
    // counts as somebody else's.
    const std::optional<std::string> self = store_.seats_.selfParticipantIdFor(qs(sessionId));
    const bool byUser = self && *self == reactorParticipantId;
    // The iterator points into the local copy, which `update` may grow or shrink, so it is not
    // used after this call.
    update(buckets, std::ranges::find(buckets, emoji, &GlueService::ReactionBucket::emoji), byUser);
    // Counts of 2, 3 and 1 come out as 3, 2, 1.
    std::ranges::stable_sort(buckets, [](const GlueService::ReactionBucket& a, const GlueService::ReactionBucket& b) {
      if (a.count != b.count) return a.count > b.count;
      return a.emoji < b.emoji;
    });
    *message = message->withReactions(std::move(buckets));
    return true;
  };
  const QString conversation = qs(sessionId);
  // The session's messages are tried first; the private thread's are edited only when that reports
  // no change.
  if (store_.sessions_.editMessages(conversation, edit)) return;
  store_.threads_.editMessages(conversation, edit);
}

}  // namespace kivo
