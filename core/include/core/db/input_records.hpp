#pragma once
// The records the application sends in as JSON: a new or edited agent, a new compute target, and
// the files attached to a party message. Reading is strict where it matters and lenient where the
// application may grow: keys a record does not have are ignored, while a key given twice, a
// required key missing or a value of the wrong type is refused with a text that names the key,
// followed by " at line L column C" ("missing field `avatar_ref`", "duplicate field `name`",
// "field `level`: invalid type: floating point `2.5`, expected i32").
//
// Each record is read from a JSON object, or from a JSON array with exactly one value per field in
// field order (optional fields then need a value or null). Null for an optional field means absent.
// An int32 field takes only integers written without fraction or exponent within its range; a
// float field takes any number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.hpp"

namespace kivo::db {

// A new agent. What absent values become is the creator's choice (see roster/agents.hpp).
struct CreateAgentConfig {
  std::string name;        // required
  std::string avatar_ref;  // required
  std::optional<std::string> accent_color;
  std::optional<int32_t> level;
  std::optional<double> xp;
  std::optional<bool> avatar_tintable;
  std::optional<std::string> provider_id;
  std::optional<std::string> backend_model;
  bool operator==(const CreateAgentConfig&) const = default;
};

// An edit of the agent `id`: the same fields as a new agent.
struct UpdateAgentConfig {
  std::string id;          // required
  std::string name;        // required
  std::string avatar_ref;  // required
  std::optional<std::string> accent_color;
  std::optional<int32_t> level;
  std::optional<double> xp;
  std::optional<bool> avatar_tintable;
  std::optional<std::string> provider_id;
  std::optional<std::string> backend_model;
  bool operator==(const UpdateAgentConfig&) const = default;

  // The edited fields without the id.
  CreateAgentConfig fields() const {
    return CreateAgentConfig{name, avatar_ref, accent_color, level, xp, avatar_tintable, provider_id, backend_model};
  }
};

// A new (or rewritten) compute target.
struct ComputeTargetConfig {
  std::optional<std::string> id;
  std::optional<std::string> access_mode_id;
  std::string name;  // required
  std::optional<std::string> base_url;
  std::optional<int32_t> port;
  std::optional<std::string> auth_type;
  std::optional<std::string> credential_provider;
  std::optional<std::string> start_hook;
  std::optional<std::string> stop_hook;
  std::optional<std::string> health_check;
  std::optional<std::string> trust_tier;
  std::optional<std::string> status;
  std::optional<std::string> error_message;
  bool operator==(const ComputeTargetConfig&) const = default;
};

// One file attached to a party message.
struct PartyAttachmentInput {
  std::string path;  // required
  std::optional<std::string> filename;
  std::optional<std::string> mime_type;
  bool operator==(const PartyAttachmentInput&) const = default;
};

// Readers of one JSON value (already parsed).
base::json::ReadResult<CreateAgentConfig> read_create_agent_config(const base::json::Node& n);
base::json::ReadResult<UpdateAgentConfig> read_update_agent_config(const base::json::Node& n);
base::json::ReadResult<ComputeTargetConfig> read_compute_target_config(const base::json::Node& n);
base::json::ReadResult<PartyAttachmentInput> read_party_attachment_input(const base::json::Node& n);
// A JSON array of attachments; the first element that cannot be read fails the whole list.
base::json::ReadResult<std::vector<PartyAttachmentInput>> read_party_attachments(const base::json::Node& n);

// Readers of a whole JSON text (one value, nothing but white space after it). The error's
// to_string() is the text callers report.
base::json::ReadResult<CreateAgentConfig> parse_create_agent_config(std::string_view json);
base::json::ReadResult<UpdateAgentConfig> parse_update_agent_config(std::string_view json);
base::json::ReadResult<ComputeTargetConfig> parse_compute_target_config(std::string_view json);
base::json::ReadResult<PartyAttachmentInput> parse_party_attachment_input(std::string_view json);
base::json::ReadResult<std::vector<PartyAttachmentInput>> parse_party_attachments(std::string_view json);

}  // namespace kivo::db
