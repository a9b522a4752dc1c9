#include "core/db/input_records.hpp"

#include <array>
#include <span>
#include <utility>

namespace kivo::db {

namespace {

namespace bj = base::json;

// One field of an input record: its key, whether it must be given, and how its value is read into
// the record.
template <class R>
struct Field {
  std::string_view key;
  bool required;
  bj::ReadResult<void> (*read)(R& into, const bj::Node& value);
};

template <class R, std::string R::*M>
bj::ReadResult<void> text(R& into, const bj::Node& v) {
  auto s = bj::read_string(v);
  if (!s) return std::unexpected(s.error());
  into.*M = std::move(*s);
  return {};
}

template <class R, std::optional<std::string> R::*M>
bj::ReadResult<void> opt_text(R& into, const bj::Node& v) {
  auto s = bj::read_optional(v, bj::read_string);
  if (!s) return std::unexpected(s.error());
  into.*M = std::move(*s);
  return {};
}

template <class R, std::optional<int32_t> R::*M>
bj::ReadResult<void> opt_i32(R& into, const bj::Node& v) {
  auto i = bj::read_optional(v, bj::read_i32);
  if (!i) return std::unexpected(i.error());
  into.*M = *i;
  return {};
}

template <class R, std::optional<double> R::*M>
bj::ReadResult<void> opt_f64(R& into, const bj::Node& v) {
  auto d = bj::read_optional(v, bj::read_f64);
  if (!d) return std::unexpected(d.error());
  into.*M = *d;
  return {};
}

template <class R, std::optional<bool> R::*M>
bj::ReadResult<void> opt_bool(R& into, const bj::Node& v) {
  auto b = bj::read_optional(v, bj::read_bool);
  if (!b) return std::unexpected(b.error());
  into.*M = *b;
  return {};
}

// Reads the record `name` from an object (unknown keys ignored) or from an array with one value
// per field. A value that cannot be read is reported with its key in front, so that the caller's
// error says which of the fields was wrong; missing and repeated keys name theirs already.
template <class R, size_t N>
bj::ReadResult<R> read_record(const bj::Node& n, std::string_view name, const std::array<Field<R>, N>& fields) {
  std::array<std::string_view, N> keys;
  for (size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
  bj::StructReader reader(n, name, std::span<const std::string_view>(keys));
  R out{};
  auto read = reader.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
    auto r = fields[i].read(out, v);
    if (!r) {
      bj::ReadError e = r.error();
      e.message = "field `" + std::string(fields[i].key) + "`: " + e.message;
      return std::unexpected(std::move(e));
    }
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // In declared order, so the first missing required key is the one reported.
  for (size_t i = 0; i < N; ++i) {
    if (fields[i].required) {
      if (auto m = reader.require({i}); !m) return std::unexpected(m.error());
    }
  }
  return out;
}

using CA = CreateAgentConfig;
constexpr std::array<Field<CA>, 8> kCreateAgentFields{{
    {"name", true, text<CA, &CA::name>},
    {"avatar_ref", true, text<CA, &CA::avatar_ref>},
    {"accent_color", false, opt_text<CA, &CA::accent_color>},
    {"level", false, opt_i32<CA, &CA::level>},
    {"xp", false, opt_f64<CA, &CA::xp>},
    {"avatar_tintable", false, opt_bool<CA, &CA::avatar_tintable>},
    {"provider_id", false, opt_text<CA, &CA::provider_id>},
    {"backend_model", false, opt_text<CA, &CA::backend_model>},
}};

using UA = UpdateAgentConfig;
constexpr std::array<Field<UA>, 9> kUpdateAgentFields{{
    {"id", true, text<UA, &UA::id>},
    {"name", true, text<UA, &UA::name>},
    {"avatar_ref", true, text<UA, &UA::avatar_ref>},
    {"accent_color", false, opt_text<UA, &UA::accent_color>},
    {"level", false, opt_i32<UA, &UA::level>},
    {"xp", false, opt_f64<UA, &UA::xp>},
    {"avatar_tintable", false, opt_bool<UA, &UA::avatar_tintable>},
    {"provider_id", false, opt_text<UA, &UA::provider_id>},
    {"backend_model", false, opt_text<UA, &UA::backend_model>},
}};

using CT = ComputeTargetConfig;
constexpr std::array<Field<CT>, 13> kComputeTargetFields{{
    {"id", false, opt_text<CT, &CT::id>},
    {"access_mode_id", false, opt_text<CT, &CT::access_mode_id>},
    {"name", true, text<CT, &CT::name>},
    {"base_url", false, opt_text<CT, &CT::base_url>},
    {"port", false, opt_i32<CT, &CT::port>},
    {"auth_type", false, opt_text<CT, &CT::auth_type>},
    {"credential_provider", false, opt_text<CT, &CT::credential_provider>},
    {"start_hook", false, opt_text<CT, &CT::start_hook>},
    {"stop_hook", false, opt_text<CT, &CT::stop_hook>},
    {"health_check", false, opt_text<CT, &CT::health_check>},
    {"trust_tier", false, opt_text<CT, &CT::trust_tier>},
    {"status", false, opt_text<CT, &CT::status>},
    {"error_message", false, opt_text<CT, &CT::error_message>},
}};

using PA = PartyAttachmentInput;
constexpr std::array<Field<PA>, 3> kAttachmentFields{{
    {"path", true, text<PA, &PA::path>},
    {"filename", false, opt_text<PA, &PA::filename>},
    {"mime_type", false, opt_text<PA, &PA::mime_type>},
}};

}  // namespace

bj::ReadResult<CreateAgentConfig> read_create_agent_config(const bj::Node& n) {
  return read_record(n, "CreateAgentConfig", kCreateAgentFields);
}

bj::ReadResult<UpdateAgentConfig> read_update_agent_config(const bj::Node& n) {
  return read_record(n, "UpdateAgentConfig", kUpdateAgentFields);
}

bj::ReadResult<ComputeTargetConfig> read_compute_target_config(const bj::Node& n) {
  return read_record(n, "ComputeTargetConfig", kComputeTargetFields);
}

bj::ReadResult<PartyAttachmentInput> read_party_attachment_input(const bj::Node& n) {
  return read_record(n, "PartyAttachmentInput", kAttachmentFields);
}

bj::ReadResult<std::vector<PartyAttachmentInput>> read_party_attachments(const bj::Node& n) {
  std::vector<PartyAttachmentInput> out;
  auto r = bj::read_seq(n, [&](size_t, const bj::Node& item) -> bj::ReadResult<void> {
    auto a = read_party_attachment_input(item);
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(*a));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

bj::ReadResult<CreateAgentConfig> parse_create_agent_config(std::string_view json) {
  return bj::read_text(json, read_create_agent_config);
}

bj::ReadResult<UpdateAgentConfig> parse_update_agent_config(std::string_view json) {
  return bj::read_text(json, read_update_agent_config);
}

bj::ReadResult<ComputeTargetConfig> parse_compute_target_config(std::string_view json) {
  return bj::read_text(json, read_compute_target_config);
}

bj::ReadResult<PartyAttachmentInput> parse_party_attachment_input(std::string_view json) {
  return bj::read_text(json, read_party_attachment_input);
}

bj::ReadResult<std::vector<PartyAttachmentInput>> parse_party_attachments(std::string_view json) {
  return bj::read_text(json, read_party_attachments);
}

}  // namespace kivo::db
