/*
 * Calls the core for compute providers, access modes and targets. The three listings share one
 * helper that turns every failure into a log line and an empty vector, so callers cannot tell a
 * failure from an empty list. Creating a target encodes its configuration before the core is
 * called, and the activate and delete calls return the core's answer directly.
 */
#include "Services/Glue/Core/Compute.h"

#include <base/text.hpp>

namespace kivo::GlueService {

namespace {

// A listing with its own wording for the three failures.
template <class T, class Call>
std::vector<T> listing(std::string_view function, std::string_view name, Call&& call) {
  CoreString text(call());
  if (!text) {
    failedCall(function, Logging::Logged);
    return {};
  }
  // Checked ahead of decoding so that bad bytes get their own log line instead of a decode error.
  if (!base::is_valid_utf8(text.view())) {
    log(std::string(name) + ": invalid UTF-8 response");
    return {};
  }
  auto list = decodeList<T>(text.view());
  if (!list) {
    log(std::string(name) + " decode failed: " + list.error());
    return {};
  }
  return std::move(*list);
}

}  // namespace

std::vector<ComputeProvider> listComputeProviders(const std::optional<std::string>& category) {
  return listing<ComputeProvider>("glue_list_compute_providers", "listComputeProviders", [&] {
    // The core call sits inside the callback because that is where the category's pointer is
    // handed out.
    return withOptionalCString(category, [](const char* c) { return glue_list_compute_providers(c); });
  });
}

std::vector<ComputeAccessMode> listAccessModes(const std::string& providerId) {
  return listing<ComputeAccessMode>("glue_list_access_modes", "listAccessModes",
                                    [&] { return glue_list_access_modes(providerId.c_str()); });
}

std::vector<ComputeTarget> listComputeTargets() {
  return listing<ComputeTarget>("glue_list_compute_targets", "listComputeTargets", [] { return glue_list_compute_targets(); });
}

bool setActiveAccessMode(const std::string& providerId, const std::string& modeId) {
  return glue_set_active_access_mode(providerId.c_str(), modeId.c_str());
}

std::optional<std::string> createComputeTarget(const ComputeTargetConfig& config) {
  auto json = config.toJson();
  // Without JSON there is nothing to send, so the core is not called and no target is created.
  if (!json) {
    log("createComputeTarget: failed to encode config");
    return std::nullopt;
  }
  CoreString id(glue_create_compute_target(json->c_str()));
  if (!id) {
    failedCall("glue_create_compute_target", Logging::Logged);
    return std::nullopt;
  }
  return id.str();
}

bool deleteComputeTarget(const std::string& id) { return glue_delete_compute_target(id.c_str()); }

}  // namespace kivo::GlueService
