/*
 * Turns database records into JSON and reads a few JSON texts held in columns back into typed
 * values. Each to_json overload builds one object from one record, naming its members by hand, and
 * the macro lines at the end take the same record types again. Columns that hold JSON text are
 * parsed without exceptions, so unreadable text becomes an empty list, an empty optional or a JSON
 * null. The exception is the reader of a pending roster update, which returns an error that says
 * what was wrong. Nothing here touches the database or keeps state between calls.
 */
#include "core/db/records.hpp"

#include "base/json_reader.hpp"
#include "json_form_impl.hpp"
#include "base/json_nesting.hpp"

namespace kivo::db {

using json_form::Json;
using json_form::value;

// Reads a column holding a JSON array of strings. An absent column, unreadable text and JSON that
// is not an array all give an empty list, so a caller cannot tell these cases from a stored [].
std::vector<std::string> parse_default_args(const std::optional<std::string>& column) {
  std::vector<std::string> out;
  if (!column) return out;
  // With exceptions off, a syntax error yields a discarded value instead of a throw, which is why
  // the result is tested before it is used.
  auto j = base::json::parse_ordered(*column, {.allow_exceptions = false});
  if (j.is_discarded() || !j.is_array()) return out;
  for (const auto& e : j) {
    // One element of another type rejects the whole list, including strings already collected:
    // ["--port", 8080] gives an empty list, not ["--port"]. This keeps a command line from being
    // run with some of its arguments missing.
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Checks a column of JSON text and hands it back as text in normal form. Any valid JSON passes,
// whatever its type, so the text null comes back as the string "null", while an absent column or
// unreadable text gives an empty optional.
std::optional<std::string> parse_setting_options(const std::optional<std::string>& column) {
  if (!column) return std::nullopt;
  auto j = base::json::parse_ordered(*column, {.allow_exceptions = false});
  if (j.is_discarded()) return std::nullopt;
  // Writing the parsed value out again drops the layout of the stored text: [ "a", "b" ] comes
  // back as ["a","b"]. Callers should not expect the stored bytes.
  return j.dump();
}

// The braces become an object because each inner list is a pair that starts with a string; if one
// entry lost that shape, nlohmann's library would build an array instead. The other overloads rely
// on the same rule. The member names are literals, so renaming a field of the struct leaves the
// JSON unchanged.
Json to_json(const Agent& a) {
  return Json{
      {"id", a.id},
      {"name", a.name},
      {"avatar_ref", a.avatar_ref},
      {"accent_color", value(a.accent_color)},
      {"evolution_tier", a.evolution_tier},
      {"level", a.level},
      {"xp", value(a.xp)},
      {"avatar_tintable", a.avatar_tintable},
      {"source", a.source},
      {"party_slot", value(a.party_slot)},
      {"provider_id", a.provider_id},
      {"backend_model", value(a.backend_model)},
      {"backend_endpoint", value(a.backend_endpoint)},
      {"model_id", value(a.model_id)},
      {"harness_id", value(a.harness_id)},
      {"created_at", a.created_at},
      {"updated_at", a.updated_at},
  };
}

Json to_json(const AgentLoadout& l) {
  return Json{
      {"id", l.id},
      {"agent_id", l.agent_id},
      {"name", l.name},
      {"is_active", l.is_active},
      {"temperature", value(l.temperature)},
      {"max_tokens", value(l.max_tokens)},
      {"top_p", value(l.top_p)},
      {"top_k", value(l.top_k)},
      {"min_p", value(l.min_p)},
      {"frequency_penalty", value(l.frequency_penalty)},
      {"presence_penalty", value(l.presence_penalty)},
      {"repetition_penalty", value(l.repetition_penalty)},
      {"repetition_context_size", value(l.repetition_context_size)},
      {"stop_sequences", value(l.stop_sequences)},
      {"seed", value(l.seed)},
      {"reasoning", value(l.reasoning)},
      {"reasoning_effort", value(l.reasoning_effort)},
      {"system_prompt", value(l.system_prompt)},
      {"created_at", l.created_at},
      {"updated_at", l.updated_at},
  };
}

Json to_json(const LoadoutSkill& s) { return Json{{"skill_id", s.skill_id}, {"eager", s.eager}}; }

Json to_json(const McpServer& s) {
  return Json{
      {"id", s.id},
      {"name", s.name},
      {"server_type", s.server_type},
      {"config_json", value(s.config_json)},
      {"created_at", s.created_at},
  };
}

Json to_json(const Model& m) {
  return Json{
      {"id", m.id},
      {"provider", m.provider},
      {"family", m.family},
      {"version", value(m.version)},
      {"variant", value(m.variant)},
      {"display_name", m.display_name},
      {"huggingface_id", value(m.huggingface_id)},
      {"repository_url", value(m.repository_url)},
      {"context_window", value(m.context_window)},
      {"capabilities", value(m.capabilities)},
      {"is_open_weights", m.is_open_weights},
      {"released_at", value(m.released_at)},
      {"created_at", m.created_at},
  };
}

Json to_json(const ComputeProvider& p) {
  return Json{
      {"id", p.id},
      {"name", p.name},
      {"icon", value(p.icon)},
      {"description", value(p.description)},
      {"category", p.category},
      {"position", p.position},
      {"provider_type", value(p.provider_type)},
      {"active_mode_id", value(p.active_mode_id)},
      {"source", p.source},
      {"created_at", p.created_at},
      {"updated_at", p.updated_at},
  };
}

Json to_json(const ComputeAccessMode& m) {
  return Json{
      {"id", m.id},
      {"provider_id", m.provider_id},
      {"name", m.name},
      {"description", value(m.description)},
      {"api_format", m.api_format},
      {"supported_formats", value(m.supported_formats)},
      {"default_base_url", value(m.default_base_url)},
      {"default_port", value(m.default_port)},
      {"auth_type", m.auth_type},
      {"detection_strategy", value(m.detection_strategy)},
      {"setup_guide_url", value(m.setup_guide_url)},
      {"credential_key_pattern", value(m.credential_key_pattern)},
      {"credential_placeholder", value(m.credential_placeholder)},
      {"position", m.position},
      {"source", m.source},
      {"created_at", m.created_at},
      {"updated_at", m.updated_at},
  };
}

Json to_json(const ComputeTarget& t) {
  return Json{
      {"id", t.id},
      {"access_mode_id", value(t.access_mode_id)},
      {"name", t.name},
      {"base_url", value(t.base_url)},
      {"port", value(t.port)},
      {"auth_type", t.auth_type},
      {"credential_provider", value(t.credential_provider)},
      {"start_hook", value(t.start_hook)},
      {"stop_hook", value(t.stop_hook)},
      {"health_check", value(t.health_check)},
      {"trust_tier", value(t.trust_tier)},
      {"status", t.status},
      {"error_message", value(t.error_message)},
      {"source", t.source},
      {"created_at", t.created_at},
      {"updated_at", t.updated_at},
  };
}

Json to_json(const HarnessTransportConfig& c) {
  return Json{
      {"id", c.id},
      {"host", c.host},
      {"port", value(c.port)},
      {"protocol", value(c.protocol)},
      {"launch_command", value(c.launch_command)},
      {"detection_strategy", value(c.detection_strategy)},
  };
}

// The transport configuration is nested as an object of its own through the overload above. When
// the harness has none, the member is still written, as null, so the set of members stays the
// same.
Json to_json(const HarnessDefinition& h) {
  return Json{
      {"id", h.id},
      {"name", h.name},
      {"description", value(h.description)},
      {"binary_name", h.binary_name},
      {"transport", h.transport},
      {"default_args", h.default_args},
      {"backend_locked", h.backend_locked},
      {"homepage_url", value(h.homepage_url)},
      {"config_file_path", value(h.config_file_path)},
      {"config_format", value(h.config_format)},
      {"configured_binary_path", value(h.configured_binary_path)},
      {"transport_config", h.transport_config ? to_json(*h.transport_config) : Json(nullptr)},
      {"created_at", h.created_at},
      {"updated_at", h.updated_at},
  };
}

// The options are stored as JSON text but written as a nested value, so a reader gets an array or
// object and not a string to parse again. Absent and unreadable options both end up as null.
Json to_json(const HarnessSettingSchema& s) {
  Json options = nullptr;
  if (s.options) {
    options = base::json::parse_ordered(*s.options, {.allow_exceptions = false});
    // A discarded value must not enter the result: it is not JSON, and the library would print it
    // as the bare word <discarded>, which would make the whole document unreadable.
    if (options.is_discarded()) options = nullptr;
  }
  // By now options is either a parsed value or null, and it is moved into the object to avoid
  // copying a large tree.
  return Json{
      {"id", s.id},
      {"harness_id", s.harness_id},
      {"key", s.key},
      {"label", s.label},
      {"setting_type", s.setting_type},
      {"options", std::move(options)},
      {"default_value", value(s.default_value)},
      {"description", value(s.description)},
      {"section", value(s.section)},
      {"position", s.position},
  };
}

Json to_json(const TunnelConfig& t) {
  return Json{
      {"username", t.username},
      {"tunnel_token", t.tunnel_token},
      {"local_port", t.local_port},
      {"metrics_port", t.metrics_port},
      {"enabled", t.enabled},
      {"created_at", value(t.created_at)},
      {"updated_at", value(t.updated_at)},
  };
}

Json to_json(const Format& f) {
  return Json{{"id", f.id}, {"name", f.name}, {"description", value(f.description)}};
}

Json to_json(const FormatRole& r) {
  return Json{
      {"id", r.id},
      {"format_id", r.format_id},
      {"role", r.role},
      {"min_count", r.min_count},
      {"max_count", value(r.max_count)},
      {"permissions", value(r.permissions)},
      {"position", r.position},
      {"icon", value(r.icon)},
      {"label", value(r.label)},
  };
}

Json to_json(const DefaultAssignment& d) {
  return Json{
      {"id", d.id},
      {"scope", d.scope},
      {"role", d.role},
      {"agent_id", d.agent_id},
      {"position", value(d.position)},
      {"format_id", value(d.format_id)},
      {"source", d.source},
      {"updated_at", d.updated_at},
  };
}

Json to_json(const Mcp& m) {
  return Json{
      {"id", m.id},
      {"name", m.name},
      {"description", value(m.description)},
      {"icon_url", value(m.icon_url)},
      {"repository_url", value(m.repository_url)},
      {"setup_url", value(m.setup_url)},
      {"category", value(m.category)},
      {"auth_type", m.auth_type},
      {"transport_type", m.transport_type},
      {"transport_url", value(m.transport_url)},
      {"transport_command", value(m.transport_command)},
      {"transport_args", value(m.transport_args)},
      {"recommended", m.recommended},
      {"ordering", m.ordering},
      {"created_at", value(m.created_at)},
      {"updated_at", value(m.updated_at)},
  };
}

Json to_json(const McpEnvVar& v) {
  return Json{
      {"id", v.id},
      {"mcp_id", v.mcp_id},
      {"name", v.name},
      {"description", value(v.description)},
      {"is_required", v.is_required},
      {"is_secret", v.is_secret},
      {"default_value", value(v.default_value)},
      {"ordering", v.ordering},
      {"created_at", value(v.created_at)},
      {"updated_at", value(v.updated_at)},
  };
}

// The offer is written as the stored text, that is, as a JSON string and not as a nested object.
// Whoever reads this member has to parse it a second time.
Json to_json(const PendingAgentUpdate& p) {
  return Json{{"agent_id", p.agent_id}, {"pending_update", p.pending_update}};
}

// The JSON columns were checked when read; text that is not JSON is written as null.
static Json embedded(const std::optional<std::string>& text) {
  // No text, unreadable text and the stored text null all give the same JSON null.
  if (!text) return Json(nullptr);
  auto j = base::json::parse_ordered(*text, {.allow_exceptions = false});
  return j.is_discarded() ? Json(nullptr) : j;
}

// The price per image and the request configuration are columns of JSON text, so they go through
// embedded() and appear as nested values.
Json to_json(const ModelCatalogEntry& e) {
  return Json{
      {"model_version_id", e.model_version_id},
      {"provider_id", e.provider_id},
      {"api_model_id", e.api_model_id},
      {"pricing_input", value(e.pricing_input)},
      {"pricing_output", value(e.pricing_output)},
      {"pricing_per_image", embedded(e.pricing_per_image)},
      {"request_config", embedded(e.request_config)},
  };
}

// The five member names are the ones read_pending_master_roster_update asks for below. Change both
// together, or an update written here will no longer be read in full.
Json to_json(const PendingMasterRosterUpdate& p) {
  return Json{
      {"name", value(p.name)},
      {"model_version_id", value(p.model_version_id)},
      {"accent_color", value(p.accent_color)},
      {"avatar_tintable", value(p.avatar_tintable)},
      {"custom_model", value(p.custom_model)},
  };
}

// Parses an offered roster change into optional fields. The inner function fills the struct,
// read_text runs it over the text, and the first failure ends the reading, so a caller gets a full
// result or an error and never a half-filled struct.
HvExpected<PendingMasterRosterUpdate> read_pending_master_roster_update(std::string_view text) {
  namespace bj = base::json;
  auto read = [](const bj::Node& n) -> bj::ReadResult<PendingMasterRosterUpdate> {
    PendingMasterRosterUpdate out;
    // The position of a name in this list is the index the switch below receives, so
    // avatar_tintable arrives as 3. The order also has to match kOfferedFields in
    // roster/agents.cpp, which finds the same members by position when an offer is an array.
    bj::StructReader r(n, "PendingMasterRosterUpdate", {"name", "model_version_id", "accent_color", "avatar_tintable", "custom_model"});
    // Shared by the four text members. A value of the wrong type is passed on as an error and
    // leaves the target untouched.
    auto text_field = [](const bj::Node& v, std::optional<std::string>& into) -> bj::ReadResult<void> {
      auto s = bj::read_optional(v, bj::read_string);
      if (!s) return std::unexpected(s.error());
      into = std::move(*s);
      return {};
    };
    auto done = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
      switch (i) {
        case 0: return text_field(v, out.name);
        case 1: return text_field(v, out.model_version_id);
        case 2: return text_field(v, out.accent_color);
        case 3: {
          auto b = bj::read_optional(v, bj::read_bool);
          if (!b) return std::unexpected(b.error());
          out.avatar_tintable = *b;
          return {};
        }
        // Stands for index 4, custom_model. A sixth name added to the list without its own case
        // would land here and overwrite custom_model.
        default: return text_field(v, out.custom_model);
      }
    });
    if (!done) return std::unexpected(done.error());
    return out;
  };
  auto r = bj::read_text(text, read);
  // The reader's error is turned into the database layer's own error type, with its description
  // kept as text; accept_pending_locked puts that detail into its message.
  if (!r) return hv_fail(HvError::json(r.error().to_string()));
  return std::move(*r);
}

// One line for each record type that has a to_json above, in the same order. A new record type
// needs both.
KIVO_DB_JSON_FORM_DEFINE_LISTS(Agent)
KIVO_DB_JSON_FORM_DEFINE_LISTS(AgentLoadout)
KIVO_DB_JSON_FORM_DEFINE_LISTS(LoadoutSkill)
KIVO_DB_JSON_FORM_DEFINE_LISTS(McpServer)
KIVO_DB_JSON_FORM_DEFINE_LISTS(Model)
KIVO_DB_JSON_FORM_DEFINE_LISTS(ComputeProvider)
KIVO_DB_JSON_FORM_DEFINE_LISTS(ComputeAccessMode)
KIVO_DB_JSON_FORM_DEFINE_LISTS(ComputeTarget)
KIVO_DB_JSON_FORM_DEFINE_LISTS(HarnessTransportConfig)
KIVO_DB_JSON_FORM_DEFINE_LISTS(HarnessDefinition)
KIVO_DB_JSON_FORM_DEFINE_LISTS(HarnessSettingSchema)
KIVO_DB_JSON_FORM_DEFINE_LISTS(TunnelConfig)
KIVO_DB_JSON_FORM_DEFINE_LISTS(Format)
KIVO_DB_JSON_FORM_DEFINE_LISTS(FormatRole)
KIVO_DB_JSON_FORM_DEFINE_LISTS(DefaultAssignment)
KIVO_DB_JSON_FORM_DEFINE_LISTS(Mcp)
KIVO_DB_JSON_FORM_DEFINE_LISTS(McpEnvVar)
KIVO_DB_JSON_FORM_DEFINE_LISTS(PendingAgentUpdate)
KIVO_DB_JSON_FORM_DEFINE_LISTS(ModelCatalogEntry)
KIVO_DB_JSON_FORM_DEFINE_LISTS(PendingMasterRosterUpdate)

}  // namespace kivo::db
