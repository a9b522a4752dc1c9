// The reaction records only, apart from the calls, so code that decodes them needs no core.
#include "Services/Glue/Core/Reactions.h"

namespace kivo::GlueService {

namespace detail {
// The buckets of a summary: a list of records inside the record.
template <>
ReadResult<void> readField(const Node& n, std::vector<ReactionBucket>& out) {
  // Buckets are appended to out as they are read, so a bad one leaves the earlier ones there;
  // ReactionSummary::read then returns the error and drops its half-filled record.
  return base::json::read_seq(n, [&](size_t, const Node& item) -> ReadResult<void> {
    auto bucket = ReactionBucket::read(item);
    if (!bucket) return std::unexpected(bucket.error());
    out.push_back(std::move(*bucket));
    return {};
  });
}
}  // namespace detail

base::json::ReadResult<ReactionRecord> ReactionRecord::read(const base::json::Node& n) {
  ReactionRecord r;
  // The numbers are the positions of the required keys: 4 is left out because reactorAgentId is
  // the one optional member. Keys and members pair up by order, so a field added in the middle
  // shifts the numbers after it.
  auto done = readObject(n, "ReactionRecord",
                         {"id", "partyConversationId", "messageId", "reactorParticipantId", "reactorAgentId", "reactorName", "emoji",
                          "createdAt", "updatedAt"},
                         {0, 1, 2, 3, 5, 6, 7, 8}, r.id, r.partyConversationId, r.messageId, r.reactorParticipantId,
                         r.reactorAgentId, r.reactorName, r.emoji, r.createdAt, r.updatedAt);
  if (!done) return std::unexpected(done.error());
  return r;
}

base::json::ReadResult<ReactionBucket> ReactionBucket::read(const base::json::Node& n) {
  ReactionBucket r;
  auto done = readObject(n, "ReactionBucket", {"emoji", "count", "viewerSelected"}, {0, 1, 2}, r.emoji, r.count, r.viewerSelected);
  if (!done) return std::unexpected(done.error());
  return r;
}

base::json::ReadResult<ReactionSummary> ReactionSummary::read(const base::json::Node& n) {
  ReactionSummary r;
  // Both keys are required; reactions goes through the readField specialisation above, which must
  // be declared before this use.
  auto done = readObject(n, "ReactionSummary", {"messageId", "reactions"}, {0, 1}, r.messageId, r.reactions);
  if (!done) return std::unexpected(done.error());
  return r;
}

}  // namespace kivo::GlueService
