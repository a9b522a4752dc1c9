#pragma once
// Harnesses: coding-agent command-line programs the application drives for an agent. Their
// definitions and settings schema as the registry gave them, the program's own configuration file
// (read and written as a flat map of dot paths), finding the program on disk, and running it.
//
// Every call blocks its thread for one C call; the discovery calls and runHarnessCommand may start
// child processes and connectHarness waits for a connection, so callers keep them off the GUI
// thread.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Glue/Core/AnyCodable.h"
#include "Services/Glue/Core/RecordFields.h"

namespace kivo::GlueService {

// The network settings of a harness program's own server.
struct HarnessTransportConfig {
  std::string id;  // the harness's id
  std::string host;
  std::optional<int64_t> port;
  std::optional<std::string> protocolValue;  // "protocol"
  std::optional<std::string> launchCommand;
  std::optional<std::string> detectionStrategy;

  static constexpr std::array<std::string_view, 6> keys{"id",       "host", "port", "protocol", "launch_command",
                                                        "detection_strategy"};
  KIVO_RECORD_FIELDS(id, host, port, protocolValue, launchCommand, detectionStrategy)
  static base::json::ReadResult<HarnessTransportConfig> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessTransportConfig&) const = default;
};

struct HarnessDefinition {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string binaryName;  // looked up on the search path
  std::string transport;   // "process", "websocket", "opencode", "http", ...
  std::vector<std::string> defaultArgs;
  bool backendLocked = false;
  std::optional<std::string> homepageUrl;
  std::optional<std::string> configFilePath;  // "~" and "~/..." relative to the home folder
  std::optional<std::string> configFormat;    // "json" or "toml", any letter case
  std::optional<std::string> configuredBinaryPath;
  std::optional<HarnessTransportConfig> transportConfig;

  static constexpr std::array<std::string_view, 12> keys{
      "id",           "name",           "description",      "binary_name",           "transport",
      "default_args", "backend_locked", "homepage_url",     "config_file_path",      "config_format",
      "configured_binary_path",         "transport_config"};
  KIVO_RECORD_FIELDS(id, name, description, binaryName, transport, defaultArgs, backendLocked, homepageUrl,
                     configFilePath, configFormat, configuredBinaryPath, transportConfig)
  static base::json::ReadResult<HarnessDefinition> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessDefinition&) const = default;
};

// One editable value of a harness program's configuration.
struct HarnessSettingSchema {
  std::string id;
  std::string harnessId;
  std::string key;  // dot path in the program's configuration file
  std::string label;
  // Compared in lower case by the form: "enum" (a choice of `options`), "bool"/"boolean",
  // "string_array", anything else a single text.
  std::string settingType;
  // The choices of an "enum": each holds the stored "value" and the shown "label".
  std::optional<std::vector<std::map<std::string, std::string>>> options;
  std::optional<std::string> defaultValue;  // a list's default is the text of a JSON array of texts
  std::optional<std::string> description;
  std::optional<std::string> section;
  int64_t position = 0;

  static constexpr std::array<std::string_view, 10> keys{"id",      "harness_id",    "key",         "label",
                                                         "setting_type", "options", "default_value", "description",
                                                         "section", "position"};
  KIVO_RECORD_FIELDS(id, harnessId, key, label, settingType, options, defaultValue, description, section, position)
  static base::json::ReadResult<HarnessSettingSchema> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessSettingSchema&) const = default;
};

// One harness program as the core's own discovery finds it (members named as their JSON keys).
struct HarnessDiscoveryResult {
  std::string harness_id;
  std::string display_name;
  std::string binary_name;
  std::vector<std::string> detected_paths;  // best first
  std::optional<std::string> recommended_path;

  static constexpr std::array<std::string_view, 5> keys{"harness_id", "display_name", "binary_name", "detected_paths",
                                                        "recommended_path"};
  KIVO_RECORD_FIELDS(harness_id, display_name, binary_name, detected_paths, recommended_path)
  static base::json::ReadResult<HarnessDiscoveryResult> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessDiscoveryResult&) const = default;
};

// The state of one harness connection.
struct HarnessRuntimeStatus {
  std::string harnessId;
  std::string harnessName;
  std::string transportType;
  std::string state;  // "idle", "connecting", "connected", "reconnecting", "error", or any other text
  std::optional<std::string> errorMessage;

  static constexpr std::array<std::string_view, 5> keys{"harness_id", "harness_name", "transport_type", "state",
                                                        "error_message"};
  KIVO_RECORD_FIELDS(harnessId, harnessName, transportType, state, errorMessage)
  static base::json::ReadResult<HarnessRuntimeStatus> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessRuntimeStatus&) const = default;
};

// What one run of a program produced ("stdout", "stderr", "exit_status").
struct HarnessCommandResult {
  std::string standardOutput;
  std::string standardError;  // or the facade's own failure text
  int32_t exitStatus = -1;    // -1: ended by a signal, shell not started, or the facade failed

  bool success() const { return exitStatus == 0; }
  // Both outputs trimmed, the empty ones dropped, joined by one newline (standard output first).
  std::string output() const;

  static base::json::ReadResult<HarnessCommandResult> read(const base::json::Node& n);
  std::optional<std::string> encode() const;
  bool operator==(const HarnessCommandResult&) const = default;
};

// What a setup screen keeps per command: running, or idle with the last result.
struct HarnessCommandState {
  bool isRunning = false;
  std::optional<HarnessCommandResult> result;

  void start() {
    isRunning = true;
    result.reset();
  }
  void finish(HarnessCommandResult r) {
    isRunning = false;
    result = std::move(r);
  }
  bool operator==(const HarnessCommandState&) const = default;
};

// A harness program's configuration: one entry per leaf, nested keys joined with ".".
using HarnessConfigValues = AnyCodable::Object;

// ---- Definitions, schema, configuration ----

// By name then id; "harnesses" in the decode line.
Result<std::vector<HarnessDefinition>> getAllHarnesses();
// By position then id; "harness settings schema".
Result<std::vector<HarnessSettingSchema>> getHarnessSettingsSchema(const std::string& harnessId);
// The configuration file's values ({} for a missing file). Lines: the call line, "Failed to parse
// harness config JSON: <why>", "Failed to decode harness config object" (JSON that is no object).
Result<HarnessConfigValues> readHarnessConfig(const std::string& harnessId);
// Sets the dot path to the value, given as JSON text (a quoted text, true/false, a number, an
// array). The call line on failure.
Result<bool> writeHarnessConfigSetting(const std::string& harnessId, const std::string& key, const std::string& value);

// ---- Discovery ----

// One result per harness kind the core knows; needs no initialised core.
Result<std::vector<HarnessDiscoveryResult>> discoverHarnesses();
// Executable paths for the program, best first, each once: a known harness program's own places,
// then the given default paths ("~" expanded), then (for other programs, when nothing was found)
// the search path.
Result<std::vector<std::string>> discoverBinary(const std::string& binaryName, const std::vector<std::string>& defaultPaths);
// A regular file with an execute bit, after "~" expansion. Silent.
bool isExecutable(const std::string& path);
// The path with a leading "~" expanded; the path unchanged when the core gives nothing. Silent.
std::string expandPath(const std::string& path);
// Stores the path the user chose; none, or a blank path, clears it (a path that is not blank is
// passed with its surrounding spaces). Line: "Failed to set harness path for '<id>': <error>".
Result<bool> setHarnessConfiguredBinaryPath(const std::optional<std::string>& path, const std::string& harnessId);

// The settings code's names for the two discovery calls.
namespace HarnessDiscovery {
inline Result<std::vector<std::string>> discoverPaths(const std::string& binaryName,
                                                      const std::vector<std::string>& defaultPaths = {}) {
  return discoverBinary(binaryName, defaultPaths);
}
inline bool isExecutable(const std::string& path) { return GlueService::isExecutable(path); }
}  // namespace HarnessDiscovery

// ---- Runtime ----

// None (silently) when the core holds no connection for the id; a decode failure prints
// "Failed to decode harness status for '<id>': <why>".
std::optional<HarnessRuntimeStatus> getHarnessStatus(const std::string& harnessId);
// "harness statuses" in the decode line.
Result<std::vector<HarnessRuntimeStatus>> listHarnessStatuses();
// True only for a harness whose workspace integration is installed. Silent.
bool isHarnessConfigured(const std::string& harnessId);
// Installs the workspace integration. Lines: "Harness '<id>' configured for Kivo integration"; on
// failure "Failed to configure harness '<id>': <code>" and, when the core has one, "Error: <error>".
Result<bool> configureHarness(const std::string& harnessId);
// Removes it. Lines: "Harness '<id>' unconfigured from Kivo integration" or
// "Failed to unconfigure harness '<id>': <error>".
Result<bool> unconfigureHarness(const std::string& harnessId);
// Open / close the harness's connection. Line on failure: "Failed to connect harness '<id>': <error>"
// (or "disconnect").
Result<bool> connectHarness(const std::string& harnessId);
Result<bool> disconnectHarness(const std::string& harnessId);
// Runs the program once with the arguments in the user's login shell and waits for it. Never
// fails outward: a failure is a result with exit status -1 and its reason in standardError.
// The arguments as the JSON array the core reads; none when a text is not UTF-8.
std::optional<std::string> encodeHarnessArguments(const std::vector<std::string>& texts);
HarnessCommandResult runHarnessCommand(const std::string& binaryPath, const std::vector<std::string>& arguments);
// Stores the port of the harness's server in its transport configuration.
Result<bool> setHarnessPort(const std::string& harnessId, int32_t port);

// ---- ZeroClaw's gateway ----

// Whether Kivo holds a token the gateway takes, and the words to show (never the token).
struct ZeroClawPairing {
  bool paired = false;
  std::optional<std::string> message;
  // The pairing state only: the command that makes the running gateway give a new code, and the
  // code a gateway Kivo started printed.
  std::optional<std::string> paircodeCommand;
  std::optional<std::string> printedCode;
  // How to get a new code, as one sentence (the command, or why TLS rules it out).
  std::optional<std::string> paircodeHint;
  // The settings Kivo writes that a ZEROCLAW_ variable of the environment beats, and overrides
  // ZeroClaw cannot take: one text each.
  std::vector<std::string> overrideNotes;
  // The port Kivo reaches the gateway on: the one the user typed, else its configuration's.
  std::optional<int> port;
};
// Trades the one-time code for the gateway's token, kept in the credential store. Blocking (the
// gateway is asked); never fails outward.
ZeroClawPairing pairZeroClaw(const std::string& harnessId, const std::string& code);
// Asks the gateway whether it takes the stored token. Blocking; never fails outward.
ZeroClawPairing zeroClawPairingState(const std::string& harnessId);
// The same notes as ZeroClawPairing::overrideNotes, without asking the gateway anything; none when
// the core failed.
std::vector<std::string> zeroClawOverrideNotes();
// The agent chosen in Kivo, the agents of ZeroClaw's own configuration (in its order) and its path.
struct ZeroClawAgents {
  std::optional<std::string> chosen;
  std::vector<std::string> configured;
  std::string configPath;
};
Result<ZeroClawAgents> zeroClawAgents(const std::string& harnessId);
// Chooses the agent a harness's turns go to; none or blank: no choice.
Result<bool> setHarnessAgent(const std::string& harnessId, const std::optional<std::string>& alias);

// ---- The registry's proposals for stored harnesses ----

// One pending change: the live and offered values as text (none for an empty column; a token
// masked by the core).
struct HarnessProposalChange {
  std::string field;
  std::optional<std::string> oldValue;
  std::optional<std::string> newValue;
  bool masked = false;  // the values stand for a token
  std::optional<std::string> seen;  // names the offered value: an accept of it holds to this value

  static constexpr std::array<std::string_view, 5> keys{"field", "old_value", "new_value", "masked", "seen"};
  KIVO_RECORD_FIELDS(field, oldValue, newValue, masked, seen)
  static base::json::ReadResult<HarnessProposalChange> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessProposalChange&) const = default;
};

struct HarnessProposal {
  std::string harnessId;
  std::string name;
  std::vector<HarnessProposalChange> changes;

  static constexpr std::array<std::string_view, 3> keys{"harness_id", "name", "changes"};
  KIVO_RECORD_FIELDS(harnessId, name, changes)
  static base::json::ReadResult<HarnessProposal> read(const base::json::Node& n);
  bool writeTo(nlohmann::ordered_json& out) const { return fields::writeFields(out, keys, tie()); }
  bool operator==(const HarnessProposal&) const = default;
};

// By harness id; changes that no longer differ are dropped by the core. "harness proposals" in
// the decode line.
Result<std::vector<HarnessProposal>> getHarnessProposals();
// Accepts (writes, then the core reconnects the harness) or dismisses the named fields, or every
// pending field without any. Line on failure: "Failed to accept harness proposal for '<id>':
// <error>" (or "dismiss").
Result<bool> acceptHarnessProposal(const std::string& harnessId, const std::optional<std::vector<std::string>>& fields = std::nullopt);
Result<bool> dismissHarnessProposal(const std::string& harnessId, const std::optional<std::vector<std::string>>& fields = std::nullopt);
// Accepts the fields as the review listed them (field, its change's "seen"): the core refuses the
// whole accept when one of them offers another value by now.
Result<bool> acceptHarnessProposalAsShown(const std::string& harnessId, const std::vector<std::pair<std::string, std::string>>& shown);

}  // namespace kivo::GlueService
