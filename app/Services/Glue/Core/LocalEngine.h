#pragma once
// The core's inference client: set up once with the application's credential callbacks, the local
// engine's connection (start, stop, state), whether a provider has a key, the models a provider
// offers, and the API model id of a registry model version at a provider.
//
// All run on the caller's thread; connecting blocks until the engine is up or failed, and listing
// waits for the provider, so callers keep both off the GUI thread.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

// The model ids a provider reports, in the core's order, or why no list was obtained.
using ListModelsResult = std::expected<std::vector<std::string>, std::string>;

// Installs the process's inference client with the two callbacks; false for every call after the
// first that succeeded (the first callbacks stay). Silent.
bool initializeInference(GlueCredentialGetCallback getCredential, GlueCredentialSetCallback setCredential);
// Silent flag calls: the core's answer unchanged (false before initializeInference).
bool connectAmbrel();
bool connectAmbrelOnly();
bool isAmbrelAvailable();
bool hasCredential(const std::string& provider);
// Stops the local engine. Lines: "Ambrel shutdown requested", or the call line of
// glue_inference_shutdown.
bool shutdownAmbrel();
// Silent; the failure is the core's error ("Unknown error" when it gave none), "Invalid UTF-8
// response", or "Failed to decode response: <why>".
ListModelsResult listModels(const std::string& provider, const std::string& apiFormat);
// The same, asked at `baseUrl` (a Base URL typed and not saved) when it is not blank.
ListModelsResult listModelsAt(const std::string& provider, const std::string& apiFormat, const std::string& baseUrl);

}  // namespace kivo::GlueService
