/*
 * Calls the core's C functions for harness programs and turns their answers into typed results.
 * Arguments go out as C strings, with lists written as JSON text; answers come back as JSON text
 * held in a CoreString, as a status code, or as a plain yes or no. A failure reaches the caller as
 * a Failure where the return type has room for one; other calls give a fallback or put the reason
 * into the result itself. Where the log line has to name the harness, the Failure is built
 * silently and the line is written here. No state is kept here between calls.
 */
#include "Services/Glue/Core/Harnesses.h"

#include <base/text.hpp>
#include <nlohmann/json.hpp>

namespace kivo::GlueService {

// The reads of this form lean on the type's keys and KIVO_RECORD_FIELDS in the header, which list
// the same members in the same order. The two names may differ (protocolValue is "protocol"), so a
// new field has to go into both lists at the same position.
base::json::ReadResult<HarnessTransportConfig> HarnessTransportConfig::read(const base::json::Node& n) {
  return fields::readRecord<HarnessTransportConfig>(n, "HarnessTransportConfig");
}
base::json::ReadResult<HarnessDefinition> HarnessDefinition::read(const base::json::Node& n) {
  return fields::readRecord<HarnessDefinition>(n, "HarnessDefinition");
}
base::json::ReadResult<HarnessSettingSchema> HarnessSettingSchema::read(const base::json::Node& n) {
  return fields::readRecord<HarnessSettingSchema>(n, "HarnessSettingSchema");
}
base::json::ReadResult<HarnessDiscoveryResult> HarnessDiscoveryResult::read(const base::json::Node& n) {
  return fields::readRecord<HarnessDiscoveryResult>(n, "HarnessDiscoveryResult");
}
base::json::ReadResult<HarnessRuntimeStatus> HarnessRuntimeStatus::read(const base::json::Node& n) {
  return fields::readRecord<HarnessRuntimeStatus>(n, "HarnessRuntimeStatus");
}

// This type has no keys table, so its JSON names are spelled out here and again in encode(); a
// renamed key must change in both or a written result can no longer be read back.
base::json::ReadResult<HarnessCommandResult> HarnessCommandResult::read(const base::json::Node& n) {
  HarnessCommandResult r;
  auto done = readObject(n, "HarnessCommandResult", {"stdout", "stderr", "exit_status"}, {0, 1, 2}, r.standardOutput,
                         r.standardError, r.exitStatus);
  if (!done) return std::unexpected(done.error());
  return r;
}

std::optional<std::string> HarnessCommandResult::encode() const {
  return JsonObjectWriter().add("stdout", standardOutput).add("stderr", standardError).add("exit_status", exitStatus).finish();
}

namespace {

// Shapes a failure like a finished run: -1 makes success() false, and with standard output empty,
// output() yields just the trimmed reason.
HarnessCommandResult failedCommand(std::string text) { return HarnessCommandResult{"", std::move(text), -1}; }

}  // namespace

// All or nothing: one text that is not UTF-8 makes dump() throw and the whole list becomes none.
// An empty list is not none, it is written as "[]". Callers decide what none means: discoverBinary
// goes on without the list, runHarnessCommand and proposalAction stop.
std::optional<std::string> encodeHarnessArguments(const std::vector<std::string>& texts) {
  try {
    return nlohmann::json(texts).dump();
  } catch (const std::exception&) {
    return std::nullopt;  // a text that is not UTF-8
  }
}

std::string HarnessCommandResult::output() const {
  std::string out;
  for (std::string_view part : {base::trim_unicode(standardOutput), base::trim_unicode(standardError)}) {
    if (part.empty()) continue;
    // The newline goes in just before a second part that has text, so a lone part gets none: "a\n"
    // and "b" give "a\nb", while "" and "b" give "b".
    if (!out.empty()) out += '\n';
    out += part;
  }
  return out;
}

Result<std::vector<HarnessDefinition>> getAllHarnesses() {
  return jsonListCall<HarnessDefinition>("glue_get_all_harnesses", "harnesses", [] { return glue_get_all_harnesses(); });
}

Result<std::vector<HarnessSettingSchema>> getHarnessSettingsSchema(const std::string& harnessId) {
  return jsonListCall<HarnessSettingSchema>("glue_get_harness_settings_schema", "harness settings schema",
                                            [&] { return glue_get_harness_settings_schema(harnessId.c_str()); });
}

Result<HarnessConfigValues> readHarnessConfig(const std::string& harnessId) {
  CoreString text(glue_read_harness_config(harnessId.c_str()));
  if (!text) return std::unexpected(failedCall("glue_read_harness_config", Logging::Logged));
  // Decoded as any JSON value first, so that broken JSON and valid JSON of the wrong shape, such
  // as [1], are reported with different lines.
  auto value = decodeRecord<AnyCodable>(text.view());
  if (!value) {
    // Logged before the error text is moved into the Failure below; the other way round the line
    // would lose its reason.
    log("Failed to parse harness config JSON: " + value.error());
    return std::unexpected(Failure{FailureKind::Decode, std::move(value.error()), 0});
  }
  const auto* object = value->get<AnyCodable::Object>();
  if (object == nullptr) {
    log("Failed to decode harness config object");
    return std::unexpected(Failure{FailureKind::Decode, "harness config is not an object", 0});
  }
  // The pointer looks into the local value, so the map is copied out before that value goes away.
  return *object;
}

Result<bool> writeHarnessConfigSetting(const std::string& harnessId, const std::string& key, const std::string& value) {
  return statusCall("glue_write_harness_config_setting", Logging::Logged, [&] {
    return glue_write_harness_config_setting(harnessId.c_str(), key.c_str(), value.c_str());
  });
}

Result<std::vector<HarnessDiscoveryResult>> discoverHarnesses() {
  return jsonListCall<HarnessDiscoveryResult>("glue_discover_harnesses", "harness results",
                                              [] { return glue_discover_harnesses(); });
}

Result<std::vector<std::string>> discoverBinary(const std::string& binaryName, const std::vector<std::string>& defaultPaths) {
  // Paths that cannot be written as JSON are left out of the call rather than stopping it.
  const std::optional<std::string> paths = encodeHarnessArguments(defaultPaths);
  CoreString text(withOptionalCString(paths, [&](const char* p) { return glue_discover_binary(binaryName.c_str(), p); }));
  if (!text) return std::unexpected(failedCall("glue_discover_binary", Logging::Logged));
  std::vector<std::string> out;
  // The values land in `out` through the reference; `value` tells only whether the read worked,
  // and on failure `out` is dropped with whatever it held by then.
  auto value = base::json::read_text(text.view(), [&](const base::json::Node& n) { return fields::readValue(n, out); });
  if (!value) return std::unexpected(failedDecode("binary paths", value.error().to_string()));
  return out;
}

bool isExecutable(const std::string& path) { return glue_is_executable(path.c_str()); }

std::string expandPath(const std::string& path) {
  CoreString text(glue_expand_path(path.c_str()));
  // The fallback hides a failure: the caller cannot tell it from a path that had nothing to
  // expand.
  return text ? text.str() : path;
}

Result<bool> setHarnessConfiguredBinaryPath(const std::optional<std::string>& path, const std::string& harnessId) {
  std::optional<std::string> stored = path;
  // Trimming serves the test alone. "  " becomes none and clears the setting, while " /opt/x" goes
  // on with its space, since a path may really contain one.
  if (stored && base::trim_unicode(*stored).empty()) stored.reset();
  const ::HvResult code =
      withOptionalCString(stored, [&](const char* p) { return glue_set_harness_configured_binary_path(harnessId.c_str(), p); });
  if (code == HV_SUCCESS) return true;
  // Silent because the line below reports the same failure together with the harness id. Its text
  // is read for that line before the Failure is moved out.
  Failure failure = failedCall("glue_set_harness_configured_binary_path", Logging::Silent, code);
  log("Failed to set harness path for '" + harnessId + "': " + failure.text());
  return std::unexpected(std::move(failure));
}

std::optional<HarnessRuntimeStatus> getHarnessStatus(const std::string& harnessId) {
  return silentLookup<HarnessRuntimeStatus>("harness status for '" + harnessId + "'",
                                            [&] { return glue_get_harness_status(harnessId.c_str()); });
}

Result<std::vector<HarnessRuntimeStatus>> listHarnessStatuses() {
  return jsonListCall<HarnessRuntimeStatus>("glue_harness_list_statuses", "harness statuses",
                                            [] { return glue_harness_list_statuses(); });
}

bool isHarnessConfigured(const std::string& harnessId) { return glue_is_harness_configured(harnessId.c_str()); }

Result<bool> configureHarness(const std::string& harnessId) {
  const ::HvResult code = glue_configure_harness(harnessId.c_str());
  if (code == HV_SUCCESS) {
    log("Harness '" + harnessId + "' configured for Kivo integration");
    return true;
  }
  Failure failure = failedCall("glue_configure_harness", Logging::Silent, code);
  // This line carries the numeric code, not the error text as the other actions here do; the text
  // follows on a line of its own when there is one.
  log("Failed to configure harness '" + harnessId + "': " + std::to_string(code));
  if (failure.error) log("Error: " + *failure.error);
  return std::unexpected(std::move(failure));
}

namespace {

// A call whose failure prints "Failed to <verb> harness '<id>': <error>".
template <class Call>
Result<bool> harnessAction(std::string_view verb, const std::string& harnessId, Call&& call) {
  // The truth of the call's result decides the outcome, so a call that answers with a status code
  // must compare it first, as unconfigureHarness does. No code is passed on to the Failure, and
  // the verb stands where other callers give the C function's name.
  if (call()) return true;
  Failure failure = failedCall(verb, Logging::Silent);
  log("Failed to " + std::string(verb) + " harness '" + harnessId + "': " + failure.text());
  return std::unexpected(std::move(failure));
}

}  // namespace

Result<bool> unconfigureHarness(const std::string& harnessId) {
  return harnessAction("unconfigure", harnessId, [&] {
    if (glue_unconfigure_harness(harnessId.c_str()) == HV_SUCCESS) {
      log("Harness '" + harnessId + "' unconfigured from Kivo integration");
      return true;
    }
    return false;
  });
}

Result<bool> connectHarness(const std::string& harnessId) {
  return harnessAction("connect", harnessId, [&] { return glue_connect_harness(harnessId.c_str()); });
}

Result<bool> disconnectHarness(const std::string& harnessId) {
  return harnessAction("disconnect", harnessId, [&] { return glue_disconnect_harness(harnessId.c_str()); });
}

HarnessCommandResult runHarnessCommand(const std::string& binaryPath, const std::vector<std::string>& arguments) {
  const std::optional<std::string> args = encodeHarnessArguments(arguments);
  // Stops here, unlike discoverBinary: running the program without its arguments would be a
  // different command from the one asked for.
  if (!args) return failedCommand("Failed to encode harness command arguments.");
  CoreString text(glue_run_harness_command(binaryPath.c_str(), args->c_str()));
  if (!text) return failedCommand(failedCall("glue_run_harness_command", Logging::Logged).text());
  // A program that ran and ended badly is no failure at this point: an exit status of 1 decodes
  // like any other and is returned with both outputs.
  auto value = decodeRecord<HarnessCommandResult>(text.view());
  if (!value) {
    // The Failure returned here is dropped, so the decoder's reason does not reach the caller, who
    // gets the fixed sentence below.
    failedDecode("harness command result", std::move(value.error()));
    return failedCommand("Failed to decode harness command result.");
  }
  return std::move(*value);
}

Result<bool> setHarnessPort(const std::string& harnessId, int32_t port) {
  return statusCall("glue_set_harness_port", Logging::Logged, [&] { return glue_set_harness_port(harnessId.c_str(), port); });
}

// ---- ZeroClaw's gateway ----

namespace {
// Shared by both gateway calls, which differ in the C function and its arguments. The caller has
// already made the C call; `raw` is its answer and `function` serves the failure text. Failures
// come back as an unpaired result with the reason in `message`.
ZeroClawPairing pairingOf(const char* function, char* raw) {
  CoreString text(raw);
  if (!text) return ZeroClawPairing{false, failedCall(function, Logging::Logged).text()};
  // With exceptions turned off, unreadable text parses to a discarded value, which is not an
  // object either, so the one test below covers both broken JSON and JSON of another shape.
  const auto v = nlohmann::json::parse(text.view(), nullptr, false);
  if (!v.is_object()) return ZeroClawPairing{false, std::string("The core's answer could not be read.")};
  ZeroClawPairing p;
  p.paired = v.value("paired", false);
  // Each optional member is taken only when it is there with the expected type. A null or a number
  // under "message" leaves the field none instead of throwing, so one odd member does not cost the
  // rest of the answer.
  if (auto it = v.find("message"); it != v.end() && it->is_string()) p.message = it->get<std::string>();
  if (auto it = v.find("paircode_command"); it != v.end() && it->is_string()) p.paircodeCommand = it->get<std::string>();
  if (auto it = v.find("printed_code"); it != v.end() && it->is_string()) p.printedCode = it->get<std::string>();
  if (auto it = v.find("paircode_hint"); it != v.end() && it->is_string()) p.paircodeHint = it->get<std::string>();
  if (auto it = v.find("override_notes"); it != v.end() && it->is_array())
    for (const auto& n : *it)
      if (n.is_string()) p.overrideNotes.push_back(n.get<std::string>());
  // A port sent as the text "8080" or as 8080.5 is not an integer and leaves the field none.
  if (auto it = v.find("port"); it != v.end() && it->is_number_integer()) p.port = it->get<int>();
  return p;
}
}  // namespace

ZeroClawPairing pairZeroClaw(const std::string& harnessId, const std::string& code) {
  return pairingOf("glue_zeroclaw_pair", glue_zeroclaw_pair(harnessId.c_str(), code.c_str()));
}

ZeroClawPairing zeroClawPairingState(const std::string& harnessId) {
  return pairingOf("glue_zeroclaw_pairing_state", glue_zeroclaw_pairing_state(harnessId.c_str()));
}

std::vector<std::string> zeroClawOverrideNotes() {
  CoreString text(glue_zeroclaw_override_notes());
  std::vector<std::string> out;
  // A failed call and an answer that is not an array both give the empty list, without a log line
  // here, so the caller sees the same as when there are no notes.
  if (!text) return out;
  const auto v = nlohmann::json::parse(text.view(), nullptr, false);
  if (!v.is_array()) return out;
  for (const auto& n : v)
    if (n.is_string()) out.push_back(n.get<std::string>());
  return out;
}

Result<ZeroClawAgents> zeroClawAgents(const std::string& harnessId) {
  CoreString text(glue_zeroclaw_agents(harnessId.c_str()));
  if (!text) return std::unexpected(failedCall("glue_zeroclaw_agents", Logging::Logged));
  const auto v = nlohmann::json::parse(text.view(), nullptr, false);
  // Only an answer that is no object fails the call. Missing or mistyped members keep their
  // defaults: no chosen agent, an empty list, an empty path.
  if (!v.is_object()) return std::unexpected(failedDecode("zeroclaw agents", "not an object"));
  ZeroClawAgents a;
  if (auto it = v.find("chosen"); it != v.end() && it->is_string()) a.chosen = it->get<std::string>();
  if (auto it = v.find("configured"); it != v.end() && it->is_array())
    for (const auto& e : *it)
      if (e.is_string()) a.configured.push_back(e.get<std::string>());
  if (auto it = v.find("config_path"); it != v.end() && it->is_string()) a.configPath = it->get<std::string>();
  return a;
}

Result<bool> setHarnessAgent(const std::string& harnessId, const std::optional<std::string>& alias) {
  // No alias is passed as a null pointer. A blank one is not filtered here, unlike the path in
  // setHarnessConfiguredBinaryPath; it goes to the core as given.
  return statusCall("glue_set_harness_agent", Logging::Logged,
                    [&] { return glue_set_harness_agent(harnessId.c_str(), alias ? alias->c_str() : nullptr); });
}

// ---- The registry's proposals for stored harnesses ----

base::json::ReadResult<HarnessProposalChange> HarnessProposalChange::read(const base::json::Node& n) {
  return fields::readRecord<HarnessProposalChange>(n, "HarnessProposalChange");
}
base::json::ReadResult<HarnessProposal> HarnessProposal::read(const base::json::Node& n) {
  return fields::readRecord<HarnessProposal>(n, "HarnessProposal");
}

Result<std::vector<HarnessProposal>> getHarnessProposals() {
  return jsonListCall<HarnessProposal>("glue_get_harness_proposals", "harness proposals", [] { return glue_get_harness_proposals(); });
}

namespace {

// The common path of accept and dismiss: `verb` words the log line, `function` names the C call in
// the Failure, and `call` is that C function, so the last two must match.
Result<bool> proposalAction(std::string_view verb, const char* function, const std::string& harnessId,
                            const std::optional<std::vector<std::string>>& fields,
                            ::HvResult (*call)(const char*, const char*)) {
  const std::optional<std::string> names = fields ? encodeHarnessArguments(*fields) : std::nullopt;
  // Keeps a list that could not be written apart from no list at all. Without this test the first
  // would go on as none, and none means every pending field, so more would be accepted or
  // dismissed than the caller named.
  if (fields && !names) return std::unexpected(failedEncode("harness proposal fields"));
  const ::HvResult code = withOptionalCString(names, [&](const char* f) { return call(harnessId.c_str(), f); });
  if (code == HV_SUCCESS) return true;
  Failure failure = failedCall(function, Logging::Silent, code);
  log("Failed to " + std::string(verb) + " harness proposal for '" + harnessId + "': " + failure.text());
  return std::unexpected(std::move(failure));
}

}  // namespace

Result<bool> acceptHarnessProposal(const std::string& harnessId, const std::optional<std::vector<std::string>>& fields) {
  return proposalAction("accept", "glue_accept_harness_proposal", harnessId, fields, &glue_accept_harness_proposal);
}

Result<bool> dismissHarnessProposal(const std::string& harnessId, const std::optional<std::vector<std::string>>& fields) {
  return proposalAction("dismiss", "glue_dismiss_harness_proposal", harnessId, fields, &glue_dismiss_harness_proposal);
}

Result<bool> acceptHarnessProposalAsShown(const std::string& harnessId, const std::vector<std::pair<std::string, std::string>>& shown) {
  std::string text;
  try {
    // Starts as an explicit array because a default JSON value is null: with nothing shown the
    // text is "[]", not "null".
    nlohmann::json list = nlohmann::json::array();
    // The inner braces become an object, so the pair ("name", "abc") is written as
    // {"field":"name","seen":"abc"}.
    for (const auto& [field, seen] : shown) list.push_back({{"field", field}, {"seen", seen}});
    text = list.dump();
  } catch (const std::exception&) {
    return std::unexpected(failedEncode("harness proposal fields"));
  }
  // The same C function as in acceptHarnessProposal, but given objects instead of bare field
  // names; proposalAction takes names alone, so its failure handling is repeated here.
  const ::HvResult code = glue_accept_harness_proposal(harnessId.c_str(), text.c_str());
  if (code == HV_SUCCESS) return true;
  Failure failure = failedCall("glue_accept_harness_proposal", Logging::Silent, code);
  log("Failed to accept harness proposal for '" + harnessId + "': " + failure.text());
  return std::unexpected(std::move(failure));
}

}  // namespace kivo::GlueService
