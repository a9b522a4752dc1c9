#pragma once
// The reactions: the user's toggle of an emoji on a message of the conversation shown, and the
// reaction events of the streams laid into the messages held (the session's, or the private
// thread's), their buckets kept most used first. PartyState's toggle calls land here; the send
// path hands it the reaction events.
#include <QString>
#include <functional>
#include <string>

#include "Party/State/PartyModels.h"
#include "Party/State/PartyStatePart.h"

namespace kivo {

class PartyReactions : public PartyStatePart {
 public:
  using PartyStatePart::PartyStatePart;

  void toggle(const PartyMessage& message, const QString& emoji);
  void toggle(const QString& messageId, const QString& emoji);
  void applyAdded(const std::string& sessionId, const std::string& messageId, const std::string& reactorParticipantId,
                  const std::string& emoji);
  void applyRemoved(const std::string& sessionId, const std::string& messageId, const std::string& reactorParticipantId,
                    const std::string& emoji);

 private:
  // The buckets of the first message with the id, the emoji's bucket among them (end: none) and
  // whether the reactor is the user, for `update` to change.
  using BucketUpdate = std::function<void(PartyMessage::Reactions&, PartyMessage::Reactions::iterator, bool byUser)>;
  void updateBucket(const std::string& sessionId, const std::string& messageId, const std::string& reactorParticipantId,
                    const std::string& emoji, const BucketUpdate& update);
};

}  // namespace kivo
