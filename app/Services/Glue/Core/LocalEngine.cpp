/*
 * Wraps the core's inference client in plain functions. The connection and credential calls return
 * the core's boolean unchanged, after initializeInference has installed the callbacks. Shutdown
 * and model listing also report why they failed, so both clear the thread's last error before they
 * call the core.
 */
#include "Services/Glue/Core/LocalEngine.h"

#include <base/text.hpp>

#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService {

bool initializeInference(GlueCredentialGetCallback getCredential, GlueCredentialSetCallback setCredential) {
  return glue_inference_init(getCredential, setCredential);
}

bool connectAmbrel() { return glue_inference_connect_ambrel(); }
bool connectAmbrelOnly() { return glue_inference_connect_ambrel_only(); }
bool isAmbrelAvailable() { return glue_inference_is_ambrel_available(); }
bool hasCredential(const std::string& provider) { return glue_inference_has_credential(provider.c_str()); }

bool shutdownAmbrel() {
  // The error read on failure must be this call's, never an older one of the thread.
  clearLastError();
  if (glue_inference_shutdown()) {
    log("Ambrel shutdown requested");
    return true;
  }
  // Called only for the line it logs; the caller of shutdownAmbrel gets just false.
  failedCall("glue_inference_shutdown", Logging::Logged);
  return false;
}

// The empty base URL selects the core call that takes no address.
ListModelsResult listModels(const std::string& provider, const std::string& apiFormat) { return listModelsAt(provider, apiFormat, {}); }

ListModelsResult listModelsAt(const std::string& provider, const std::string& apiFormat, const std::string& baseUrl) {
  clearLastError();
  CoreString text(baseUrl.empty() ? glue_inference_list_models(provider.c_str(), apiFormat.c_str())
                                  : glue_inference_list_models_at(provider.c_str(), apiFormat.c_str(), baseUrl.c_str()));
  // The checks run in order: no text means the core failed, then the bytes must be UTF-8, and only
  // then is the JSON read. Each stage has its own message.
  if (!text) return std::unexpected(getLastError().value_or("Unknown error"));
  if (!base::is_valid_utf8(text.view())) return std::unexpected("Invalid UTF-8 response");
  std::vector<std::string> ids;
  auto read = base::json::read_text(text.view(), [&](const base::json::Node& n) { return fields::readValue(n, ids); });
  if (!read) return std::unexpected("Failed to decode response: " + read.error().to_string());
  return ids;
}

}  // namespace kivo::GlueService
