/*
 * Turns a JSON object of participant settings into optional fields, then merges those with an
 * optional loadout into an inference request. The getters are lenient: a missing key, a wrong type
 * or an unparsable value becomes an empty optional, so from_json fails only on malformed JSON,
 * trailing content or a root that isn't an object. In apply_generation_params an override wins
 * over the loadout, and a request field is left untouched when neither supplies a usable value.
 */
#include "core/party/overrides.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/json_reader.hpp"
#include "base/text.hpp"

namespace kivo::party {

using nlohmann::ordered_json;

namespace {

// The returned pointer refers into o, so it must not outlive it. A key holding JSON null still
// gives a non-null pointer; the callers' type checks then treat it as absent.
const ordered_json* find(const ordered_json& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

std::optional<std::string> text(const ordered_json& o, std::string_view key) {
  const auto* v = find(o, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// The whole string must be consumed: "0.7" parses, while "0.7x" and " 0.7" give nullopt.
// from_chars also accepts "nan" and "inf", so the result need not be finite.
std::optional<double> parse_decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> float_value(const ordered_json& o, std::string_view key) {
  const auto* v = find(o, key);
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // A leading "+" is accepted as in the usual float syntax; from_chars takes only "-".
    std::string_view body = s;
    if (!body.empty() && body.front() == '+') {
      body.remove_prefix(1);
      // With the plus removed, "+-1" would otherwise parse as -1.
      if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
    }
    return parse_decimal(body);
  }
  return std::nullopt;
}

// Digits with an optional leading "+", fitting in T.
template <class U>
std::optional<U> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  U v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow shows up in ec: for uint32_t, "4294967296" is rejected rather than wrapped.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

template <class U>
std::optional<U> unsigned_value(const ordered_json& o, std::string_view key) {
  const auto* v = find(o, key);
  if (!v) return std::nullopt;
  // Must precede the is_number_integer test, which is also true for unsigned values; reading those
  // as int64_t would lose anything above INT64_MAX. Numbers stored as floats, such as 100.0, match
  // neither branch and give nullopt.
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n > std::numeric_limits<U>::max()) return std::nullopt;
    return static_cast<U>(n);
  }
  if (v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    // The sign is tested before the cast because -1 would become the uint64_t maximum and pass the
    // range check when U is uint64_t.
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<U>::max()) return std::nullopt;
    return static_cast<U>(n);
  }
  if (v->is_string()) return parse_unsigned<U>(v->get_ref<const std::string&>());
  return std::nullopt;
}

// Strings must match exactly, so "True" and the number 1 both count as unset.
std::optional<bool> bool_value(const ordered_json& o, std::string_view key) {
  const auto* v = find(o, key);
  if (!v) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    if (s == "true") return true;
    if (s == "false") return false;
  }
  return std::nullopt;
}

bool blank(const std::optional<std::string>& s) { return !s || base::trim_unicode(*s).empty(); }

// Pieces are trimmed and empty ones dropped: "a, ,b" yields "a" and "b".
std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // i may equal s.size() after a trailing comma; substr then returns an empty piece, which is
  // skipped. Setting j to s.size() on the last piece pushes i past the end and stops the loop.
  while (i <= s.size()) {
    size_t j = s.find(',', i);
    if (j == std::string_view::npos) j = s.size();
    auto piece = base::trim_unicode(s.substr(i, j - i));
    if (!piece.empty()) out.emplace_back(piece);
    i = j + 1;
  }
  return out;
}

}  // namespace

std::optional<int32_t> obj_get_i32(const ordered_json& o, std::string_view key) {
  const auto* v = find(o, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    const uint64_t n = v->get<uint64_t>();
    if (n > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    return static_cast<int32_t>(n);
  }
  if (v->is_number_integer()) {
    const int64_t n = v->get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(n);
  }
  if (v->is_string()) {
    std::string_view s = v->get_ref<const std::string&>();
    if (!s.empty() && s.front() == '+') {
      s.remove_prefix(1);
      if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    const size_t digits_at = !s.empty() && s.front() == '-' ? 1 : 0;
    // Demands a digit right after the optional sign, which rejects "", "-" and "++5" before
    // from_chars runs.
    if (s.size() <= digits_at || s[digits_at] < '0' || s[digits_at] > '9') return std::nullopt;
    int32_t value = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// Nullopt means no usable setting, which lets a caller fall back. A string of bare commas such as
// "," is not blank, so it returns an engaged but empty list instead.
std::optional<std::vector<std::string>> parse_stop_sequences_value(const ordered_json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (base::trim_unicode(s).empty()) return std::nullopt;
    return split_commas(s);
  }
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const auto& e : value) {
      // Unusable elements are skipped without failing the array: ["a", 3, " "] gives just "a".
      if (!e.is_string()) continue;
      auto t = base::trim_unicode(e.get_ref<const std::string&>());
      if (!t.empty()) out.emplace_back(t);
    }
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

HvExpected<ParticipantOverrides> ParticipantOverrides::from_json(const std::optional<std::string>& source) {
  ParticipantOverrides o;
  // No source is a success with every override unset.
  if (!source) return o;
  auto doc = base::json::parse(*source);
  if (!doc) return hv_fail(HvError::json(doc.error().to_string()));
  if (doc->trailing) return hv_fail(HvError::json(doc->trailing->to_string()));
  if (doc->root.kind != base::json::Kind::Object) return hv_fail(HvError::invalid_argument("config_overrides must be a JSON object"));
  const ordered_json v = base::json::to_value(doc->root);
  o.party_prompt = text(v, "party_prompt");
  o.system_prompt = text(v, "system_prompt");
  o.temperature = float_value(v, "temperature");
  o.max_tokens = unsigned_value<uint32_t>(v, "max_tokens");
  o.top_p = float_value(v, "top_p");
  o.top_k = obj_get_i32(v, "top_k");
  o.min_p = float_value(v, "min_p");
  o.frequency_penalty = float_value(v, "frequency_penalty");
  o.presence_penalty = float_value(v, "presence_penalty");
  o.repetition_penalty = float_value(v, "repetition_penalty");
  o.repetition_context_size = obj_get_i32(v, "repetition_context_size");
  if (const auto* s = find(v, "stop_sequences")) o.stop_sequences = parse_stop_sequences_value(*s);
  o.seed = unsigned_value<uint64_t>(v, "seed");
  o.reasoning = bool_value(v, "reasoning");
  o.reasoning_effort = text(v, "reasoning_effort");
  o.tool_choice = text(v, "tool_choice");
  o.provider_id = text(v, "provider_id");
  // The fallback key is read when the first is missing or not a string. An empty string counts as
  // present and blocks it.
  if (!o.provider_id) o.provider_id = text(v, "backend_type");
  o.backend_model = text(v, "backend_model");
  if (!o.backend_model) o.backend_model = text(v, "model");
  o.model_id = text(v, "model_id");
  return o;
}

void apply_generation_params(inference::InferenceRequest& r, inference::ApiFormat format,
                             const std::optional<db::AgentLoadout>& loadout, const ParticipantOverrides& o) {
  const double cap = format == inference::ApiFormat::Messages || format == inference::ApiFormat::GenerateContent ? 1.0 : 2.0;
  // The NaN test is needed because std::min(t, cap) would return NaN. With a cap of 1.0, a
  // temperature of 1.5 becomes 1.0; under 2.0 it stays 1.5.
  auto capped = [&](double t) { return static_cast<float>(std::isnan(t) ? cap : std::min(t, cap)); };

  // Zero is raised to 1 from either source. A negative loadout value is ignored, since converting
  // -1 to uint32_t would give 4294967295.
  if (o.max_tokens) r.max_tokens = std::max<uint32_t>(*o.max_tokens, 1);
  else if (loadout && loadout->max_tokens && *loadout->max_tokens >= 0) r.max_tokens = std::max<uint32_t>(*loadout->max_tokens, 1);

  if (o.temperature) r.temperature = capped(*o.temperature);
  else if (loadout && loadout->temperature) r.temperature = capped(*loadout->temperature);

  if (o.top_p) r.top_p = static_cast<float>(*o.top_p);
  else if (loadout && loadout->top_p) r.top_p = static_cast<float>(*loadout->top_p);

  auto pick = [&](auto& out, const auto& mine, const auto& theirs) {
    if (mine) out = *mine;
    else if (theirs) out = *theirs;
  };
  // Gives l an object to bind to when there is no loadout; has_loadout keeps its contents from
  // being used as settings.
  const db::AgentLoadout none{};
  const db::AgentLoadout& l = loadout ? *loadout : none;
  const bool has_loadout = loadout.has_value();
  pick(r.top_k, o.top_k, has_loadout ? l.top_k : std::nullopt);
  pick(r.min_p, o.min_p, has_loadout ? l.min_p : std::nullopt);
  pick(r.frequency_penalty, o.frequency_penalty, has_loadout ? l.frequency_penalty : std::nullopt);
  pick(r.presence_penalty, o.presence_penalty, has_loadout ? l.presence_penalty : std::nullopt);
  pick(r.repetition_penalty, o.repetition_penalty, has_loadout ? l.repetition_penalty : std::nullopt);
  pick(r.repetition_context_size, o.repetition_context_size, has_loadout ? l.repetition_context_size : std::nullopt);
  pick(r.reasoning, o.reasoning, has_loadout ? l.reasoning : std::nullopt);

  // A loadout seed of 0 is valid, but a negative one is skipped because the cast would wrap it to
  // a huge number.
  if (o.seed) r.seed = *o.seed;
  else if (has_loadout && l.seed && *l.seed >= 0) r.seed = static_cast<uint64_t>(*l.seed);

  std::optional<std::vector<std::string>> stops;
  if (o.stop_sequences) {
    stops = *o.stop_sequences;
  } else if (has_loadout && l.stop_sequences) {
    // The loadout keeps its stop sequences as text, tried first as JSON. If that yields no list,
    // the raw text is split at commas, so END,STOP gives "END" and "STOP".
    auto doc = base::json::parse(*l.stop_sequences);
    std::optional<std::vector<std::string>> parsed;
    if (doc && !doc->trailing) parsed = parse_stop_sequences_value(base::json::to_value(doc->root));
    stops = parsed ? std::move(parsed) : std::optional<std::vector<std::string>>(split_commas(*l.stop_sequences));
  }
  // An empty override list reaches this point having already bypassed the loadout, and leaves the
  // request's own stop sequences in place.
  if (stops && !stops->empty()) r.stop_sequences = std::move(*stops);

  // The source is chosen before the blank test, so a blank override hides the loadout's effort and
  // the request keeps its current value.
  std::optional<std::string> effort = o.reasoning_effort ? o.reasoning_effort : (has_loadout ? l.reasoning_effort : std::nullopt);
  if (!blank(effort)) r.reasoning_effort = *effort;
}

}  // namespace kivo::party
