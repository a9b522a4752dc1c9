#pragma once
// Planning a move's callbacks: which answered blocks declare an `on_response` callback, as
// invocations ready for the engine; the single-block search; and the record of the callbacks that
// already ran for a move, kept on the move itself so that it outlives restarts.
//
// The record is a property of the MOVE node (kCallbacksRunProperty) holding a JSON array of
// [block id, answer] pairs, and of [block id, answer, step, digest] entries for the children of a
// composition that succeeded while the composition as a whole has not, the digest that of the
// child the step held (callback_digest): a step whose child changed since, or is gone, runs again.
// A step whose success gave a message has it in an entry of its own, [block id, answer, step,
// digest, message], so that the composition's message lists it when a later run goes on past it
// (a build that knows no such entry passes it over and still finds the step done).
// A step of the earlier [block id, answer, step] form, from the build before the digest, stays done
// whatever its child is now (held with an empty digest), as that build held it.
// The move readers ignore it, so a move's JSON form is unchanged. Keys are arrays, never joined
// texts, so no id or answer can stand for another one's key.
#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/moves/callback_definition.hpp"

namespace base::json {
struct Node;
}
namespace vinrow {
class Graph;
}

namespace kivo::moves {

// One callback to run for one answer.
struct CallbackInvocation {
  CallbackDefinition callback;
  std::string move_id;
  std::string block_id;
  std::string value;  // the answer as text; what "{value}" stands for
  CallbackMode mode = CallbackMode::Deferred;
};

// A block id and the callback it declares, in document order.
using CallbackTarget = std::pair<std::string, OnResponseDefinition>;

// The callback of the block with `block_id` in `block` or, for a section, its children.
std::optional<OnResponseDefinition> find_block_callback(const base::json::Node& block, std::string_view block_id);
// Appends every target of `block` and its section children (a section before its children).
// Unreadable callbacks and callbacks of blocks without a string id are skipped with a warning.
void collect_callback_targets(const base::json::Node& block, std::vector<CallbackTarget>& targets);

// Answers keyed by block id: strings unchanged, numbers as their JSON text, booleans as
// "true"/"false"; other values, text that is no JSON object, and no response give no answers.
std::vector<std::pair<std::string, std::string>> read_answers(std::optional<std::string_view> response);

// A child of a composition that succeeded for an answer: the block, the answer, the child's step
// and the digest of the child that step held.
struct CallbackStep {
  std::string block_id;
  std::string answer;
  uint64_t step = 0;
  std::string digest;
  auto operator<=>(const CallbackStep&) const = default;
};

// Which (block id, answer) pairs already ran for a move, and which steps of compositions that
// have not run whole.
class CallbacksRun {
 public:
  CallbacksRun() = default;
  explicit CallbacksRun(std::vector<std::pair<std::string, std::string>> keys, std::vector<CallbackStep> steps = {},
                        std::map<CallbackStep, std::string> step_messages = {});
  bool contains(std::string_view block_id, std::string_view answer) const;
  // Whether the step succeeded while it held the child of this digest.
  bool contains_step(std::string_view block_id, std::string_view answer, uint64_t step, std::string_view digest) const;
  // The message that step's success gave, when it gave one.
  std::optional<std::string> step_message(std::string_view block_id, std::string_view answer, uint64_t step,
                                          std::string_view digest) const;
  // In the order they were recorded.
  const std::vector<std::pair<std::string, std::string>>& keys() const { return keys_; }
  const std::vector<CallbackStep>& steps() const { return steps_; }
  const std::map<CallbackStep, std::string>& step_messages() const { return step_messages_; }

 private:
  std::vector<std::pair<std::string, std::string>> keys_;
  std::set<std::pair<std::string, std::string>, std::less<>> index_;
  std::vector<CallbackStep> steps_;
  std::set<CallbackStep> step_index_;
  std::map<CallbackStep, std::string> step_messages_;  // of steps in steps_ only
};

// Every invocation of an answered block with a callback, in target order, except those whose
// (block, answer) already ran. "Invalid blocks JSON: {}" when the blocks are no JSON array.
std::expected<std::vector<CallbackInvocation>, std::string> collect_resolution_callback_invocations(
    std::string_view move_id, std::string_view blocks, std::optional<std::string_view> response,
    const CallbacksRun& already_run = {});

// The invocation of the first block with `block_id` and a usable callback: "Invalid blocks JSON: {}",
// or "Block '{}' does not define an on_response callback".
std::expected<CallbackInvocation, std::string> build_single_callback_invocation(std::string_view move_id,
                                                                                std::string_view blocks,
                                                                                std::string_view block_id,
                                                                                std::string_view value);

// The revision of a move as it was shown: a digest of its stored blocks, which hold its callbacks,
// so any change of either gives another revision. Resolving a move or running a block's callback
// for the user takes the revision the user saw and refuses a move that changed since.
std::string move_revision(std::string_view blocks);
// "Move '{id}' changed since it was shown"
std::string move_changed_text(std::string_view move_id);

// The MOVE node's property holding the record.
inline constexpr std::string_view kCallbacksRunProperty = "callbacks_run";

// The record of a move (empty when the move or the property is missing, or the text unreadable).
// Call with the graph lock held.
std::expected<CallbacksRun, std::string> read_callbacks_run(const vinrow::Graph& graph, std::string_view move_id);
// Adds (block, answer) to the move's record unless present, and drops the steps recorded for it.
// Call with the graph lock held.
std::expected<void, std::string> record_callback_run(const vinrow::Graph& graph, std::string_view move_id,
                                                     std::string_view block_id, std::string_view answer);
// Records that the step of a composition's child, holding the child of `digest`, succeeded for
// (block, answer), with the message its success gave if any, in place of what the step held
// before. Call with the graph lock held.
std::expected<void, std::string> record_callback_step(const vinrow::Graph& graph, std::string_view move_id,
                                                      std::string_view block_id, std::string_view answer, uint64_t step,
                                                      std::string_view digest, const std::optional<std::string>& message = std::nullopt);

}  // namespace kivo::moves
