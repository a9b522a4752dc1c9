#pragma once
// Party formats: the rule book of a kind of party (who sees, addresses and reacts to whom, who gets
// the user's post, which prompt and tools a seat gets, which seat gates broadcasts). The rest of
// party orchestration asks the format instead of comparing role names itself. There is one format,
// Forum, with the roles "participant" and "moderator"; role names compare as exact bytes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/inference/types.hpp"

namespace kivo::party {

// Why a gate seat (the moderator) is invoked to decide on another agent's share.
struct InvocationIntent {
  enum class Kind : uint8_t {
    BroadcastGate,  // an agent shared to everyone and the gate must approve, reject or post only
    Disambiguate,   // an agent named a recipient that several seats carry
  };
  Kind kind = Kind::BroadcastGate;
  std::string requesting_agent_id;
  std::string content;

  bool operator==(const InvocationIntent&) const = default;
  // "BroadcastGate { requesting_agent_id: \"a\", content: \"x\" }"
  std::string debug_string() const;
};

class Format {
 public:
  virtual ~Format() = default;
  virtual std::string_view id() const = 0;
  // The prompt template of a seat of that role, with "{{participants}}" and "{{agent_name}}".
  virtual std::string_view system_prompt(std::string_view role) const = 0;
  // The tools offered to a model-backed agent for one invocation, and the tool choice, if forced.
  virtual std::pair<std::vector<inference::Tool>, std::optional<inference::ToolChoice>> tools(
      std::string_view role, const std::optional<InvocationIntent>& intent) const = 0;
  virtual bool receives_context_snapshot(std::string_view role) const = 0;
  virtual bool can_see_peer(std::string_view viewer_role, std::string_view peer_role) const = 0;
  virtual bool can_route_to(std::string_view from_role, std::string_view to_role) const = 0;
  virtual bool can_react(std::string_view role) const = 0;
  virtual bool include_in_fanout(std::string_view role) const = 0;
  virtual std::optional<std::string_view> post_round() const = 0;
  virtual std::optional<std::string_view> broadcast_gate() const = 0;
};

class Forum final : public Format {
 public:
  std::string_view id() const override;
  std::string_view system_prompt(std::string_view role) const override;
  std::pair<std::vector<inference::Tool>, std::optional<inference::ToolChoice>> tools(
      std::string_view role, const std::optional<InvocationIntent>& intent) const override;
  bool receives_context_snapshot(std::string_view role) const override;
  bool can_see_peer(std::string_view viewer_role, std::string_view peer_role) const override;
  bool can_route_to(std::string_view from_role, std::string_view to_role) const override;
  bool can_react(std::string_view role) const override;
  bool include_in_fanout(std::string_view role) const override;
  std::optional<std::string_view> post_round() const override;
  std::optional<std::string_view> broadcast_gate() const override;
};

// The two prompt templates (566 and 537 bytes).
extern const std::string_view kParticipantPromptTemplate;
extern const std::string_view kModeratorPromptTemplate;

namespace formats {
// The format for a format id: Forum for every id; never fails, allocates nothing.
const Format& resolve(std::string_view format_id);
}  // namespace formats

// The text written into the gate seat's private thread when a share needs its decision.
std::string moderator_routing_request_message(std::string_view agent_name, std::string_view content,
                                              InvocationIntent::Kind kind, const std::optional<std::string>& recipient,
                                              const std::vector<std::string>& candidates);

}  // namespace kivo::party
