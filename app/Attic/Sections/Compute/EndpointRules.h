#pragma once
// The text rules of the Compute section: an engine's endpoint as one text (base address and port),
// the wire formats an endpoint speaks, the names shown for providers and their order, and what a
// key test's answer means. Pure functions; none fails.
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Glue/Core/Compute.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/Roster.h"

namespace kivo::attic::compute {

// ---- A strict reader of URI references (RFC 3986) ----

// The parts of a URI reference, each exactly as written (no decoding, no case folding).
struct UriReference {
  std::optional<QString> scheme;
  std::optional<QString> userinfo;  // set only with an authority
  std::optional<QString> host;      // set exactly when there is an authority ("//")
  std::optional<QString> port;      // the digits after the host's colon (may be empty)
  QString path;
  std::optional<QString> query;
  std::optional<QString> fragment;

  // The reference written back from its parts.
  QString toString() const;
};
// None when the text is not a URI reference by the grammar (a space, a stray '%', a '[' outside an
// IP literal, a colon in the first segment of a relative path, ...).
std::optional<UriReference> parseUriReference(const QString& text);

// ---- Endpoints ----

struct Endpoint {
  std::optional<QString> baseUrl;
  std::optional<int64_t> port;
  bool operator==(const Endpoint&) const = default;
};

// Splits an endpoint text: "host:port" (no "//", digits only after the first colon) is a host and a
// port; a URI with a scheme gives its port and the URI without it; otherwise a trailing ":<digits>"
// is the port. Blank text gives neither.
Endpoint splitEndpoint(const QString& text);
// The endpoint text of a base address and a port (the port replaces one already there; a blank
// base address gives the empty text).
QString composeEndpoint(const std::optional<QString>& baseUrl, std::optional<int64_t> port);

// ---- Wire formats ----

enum class ComputeAPIFormat { Responses, ChatCompletions, Messages, GenerateContent };
inline constexpr ComputeAPIFormat kAllFormats[] = {ComputeAPIFormat::Responses, ComputeAPIFormat::ChatCompletions,
                                                   ComputeAPIFormat::Messages, ComputeAPIFormat::GenerateContent};
QString rawValue(ComputeAPIFormat format);
QString label(ComputeAPIFormat format);
// The address a model request of the format goes to under `base`, as the core forms it: the two
// OpenAI-style formats take the base URL as given and add "/v1" only to a bare origin; the
// messages and generate-content formats add their fixed paths ("{model}" stands for the model).
// Empty for a blank base.
QString requestUrl(const QString& base, ComputeAPIFormat format);
// Exactly one of the four raw values, else none.
std::optional<ComputeAPIFormat> formatFromRaw(const QString& raw);
// A catalog's free-text format name as a format; anything unknown (and no name) is chat completions.
ComputeAPIFormat normalizedFormat(const std::optional<QString>& name);

// The formats an engine offers, never empty: its first access mode's list, normalised, each once;
// all four when there is no mode or the mode lists none.
std::vector<ComputeAPIFormat> supportedEngineFormats(const GlueService::ComputeAccessMode* firstMode);
// The path of an "http_get:<path>" detection strategy of the engine's first mode, else empty.
QString healthCheckDefault(const GlueService::ComputeAccessMode* firstMode);
// The format the engine's picker shows: the stored one when allowed, else the mode's normalised
// format when allowed, else the first allowed one (chat completions when none is).
ComputeAPIFormat shownEngineFormat(std::optional<ComputeAPIFormat> stored, const GlueService::ComputeAccessMode* firstMode,
                                   const std::vector<ComputeAPIFormat>& allowed);
// What storing a choice keeps: the choice when allowed, else the first allowed one.
ComputeAPIFormat storedEngineFormat(ComputeAPIFormat chosen, const std::vector<ComputeAPIFormat>& allowed);

// ---- A local engine's compute target ----

// The engine settings as the section holds them (absent = no entry for the engine yet).
struct EngineSettings {
  std::optional<QString> endpoint;
  std::optional<ComputeAPIFormat> apiFormat;
  std::optional<QString> startHook;
  std::optional<QString> stopHook;
  std::optional<QString> healthCheck;
};
struct TargetPlan {
  GlueService::ComputeTargetConfig config;
  ComputeAPIFormat apiFormat = ComputeAPIFormat::ChatCompletions;
};
// The target to create for an engine from its settings and its first access mode; none without a
// mode.
std::optional<TargetPlan> planEngineTarget(const GlueService::ComputeProvider& provider,
                                           const GlueService::ComputeAccessMode* firstMode, const EngineSettings& settings);
// The configuration as compact JSON: "name", "api_format", then every present field of the
// configuration in its record order. None when a text is not UTF-8.
std::optional<std::string> targetJson(const GlueService::ComputeTargetConfig& config, const QString& apiFormat);

// ---- Providers ----

// "xai" and "z.ai" in any case are "xAI" and "Z.ai"; any other id has its first user-perceived
// character raised. The agent form names its providers by the same rule and orders them by
// sortedProviders.
QString displayName(const QString& providerId);
// A copy with the configured providers first, then by shown name (case-insensitive, the user's
// locale), then by id; a stable order for equal ids.
std::vector<GlueService::ProviderInfo> sortedProviders(const std::vector<GlueService::ProviderInfo>& providers,
                                                       const std::set<std::string>& configured);

// ---- A key test ----

// The failure of a key the provider refused; the key card marks the key invalid by it.
inline const QString kInvalidKeyMessage = QStringLiteral("Invalid key");
// A Test of a provider reached only at an address the user gives, before one is given.
inline const QString kNeedsBaseUrlMessage = QStringLiteral("Give the server's Base URL first: there is no address to test");
struct KeyTestResult {
  bool success = false;
  int64_t modelCount = 0;  // with success
  QString message;         // with a failure
  bool operator==(const KeyTestResult&) const = default;
};
// What a model listing says about a key: the count of a listing; for a failure, its message read by
// plain, case-sensitive substrings (a rate limit still proves the key).
KeyTestResult classifyKeyTest(const GlueService::ListModelsResult& result);

}  // namespace kivo::attic::compute
