/*
 * Reads per-model settings from the JSON text in a model's request_config and uses them to shape a
 * request. unsupported_parameters() is the common source for both the query and the dropping step.
 * The text is parsed again on each call, and a config that is absent, malformed or not an object
 * counts as no restrictions.
 */
#include <algorithm>

#include "cloud/json_util.hpp"
#include "core/inference/types.hpp"

namespace kivo::inference {

namespace {

std::optional<detail::OJson> config_of(const ModelId& model) {
  if (!model.request_config) return std::nullopt;
  auto parsed = detail::parse_json(model.request_config->text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::vector<std::string> unsupported_parameters(const ModelId& model) {
  std::vector<std::string> out;
  auto config = config_of(model);
  if (!config) return out;
  const detail::OJson* list = detail::member(*config, "unsupported_parameters");
  if (!list || !list->is_array()) return out;
  for (const auto& v : *list)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

bool takes_parameter(const ModelId& model, std::string_view parameter) {
  const auto refused = unsupported_parameters(model);
  return std::find(refused.begin(), refused.end(), parameter) == refused.end();
}

std::string max_tokens_parameter(const ModelId& model) {
  auto config = config_of(model);
  // Just the exact string "max_completion_tokens" is taken over; another name or a non-string
  // value ends in "max_tokens", so the config cannot bring in a field name of its own.
  if (config)
    if (const std::string* name = detail::string_ptr(detail::member(*config, "max_tokens_parameter")); name && *name == "max_completion_tokens")
      return *name;
  return "max_tokens";
}

void drop_unsupported_parameters(InferenceRequest& r) {
  for (const auto& p : unsupported_parameters(r.model)) {
    // Names outside this chain are passed over: "logit_bias" stays in the request although
    // takes_parameter() reports it as refused.
    if (p == "temperature") r.temperature.reset();
    else if (p == "top_p") r.top_p.reset();
    else if (p == "top_k") r.top_k.reset();
    else if (p == "min_p") r.min_p.reset();
    else if (p == "frequency_penalty") r.frequency_penalty.reset();
    else if (p == "presence_penalty") r.presence_penalty.reset();
    else if (p == "stop_sequences") r.stop_sequences.reset();
    else if (p == "seed") r.seed.reset();
    else if (p == "reasoning_effort") r.reasoning_effort.reset();
  }
}

}  // namespace kivo::inference
