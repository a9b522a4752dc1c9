#pragma once
// The API keys a person enters for harness programs. They stay in the core's credential store
// (the desktop's Secret Service), never in a file of ours and never in a log; a program gets its
// key the way it reads one itself: Claude Code from ANTHROPIC_API_KEY in its environment, Codex
// from `codex login --with-api-key` on its standard input (Codex then keeps it in its own file),
// and a running Codex app server from its turns (OPENAI_API_KEY in a turn's environment: the
// transport signs the server in with a key it has not been given yet).
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/credentials/store.hpp"

namespace kivo::harness {

// The credential-store item of the harness's key: "harness_api_key/<harness id>".
std::string api_key_item(std::string_view harness_id);
// The environment variable the program reads its key from; none for a program that takes it
// another way (or not at all).
std::optional<std::string_view> api_key_variable(std::string_view harness_id);
// Stores the key (trimmed), or removes it when it is blank.
HvExpected<void> store_api_key(credentials::CredentialStore& store, std::string_view harness_id, std::string_view key);
HvExpected<std::optional<std::string>> stored_api_key(const credentials::CredentialStore& store, std::string_view harness_id);
// {variable: key} for a harness that reads its key from the environment and has one stored;
// empty otherwise.
HvExpected<std::map<std::string, std::string>> api_key_environment(const credentials::CredentialStore& store,
                                                                   std::string_view harness_id);

// What the Anthropic API said of a key: accepted; refused (401 or 403, with the API's own
// error.message); or not checked (no answer, or another status), with the reason.
struct KeyCheck {
  enum class Outcome { accepted, refused, unchecked };
  Outcome outcome = Outcome::unchecked;
  std::string message;
};
// The API base Claude Code talks to: "env" / "ANTHROPIC_BASE_URL" of its user settings
// ($CLAUDE_CONFIG_DIR/settings.json, else ~/.claude/settings.json), else $ANTHROPIC_BASE_URL, else
// https://api.anthropic.com.
std::string anthropic_base_url();
// Asks the API whether it takes `key`: GET <base>/v1/models with x-api-key and
// anthropic-version 2023-06-01 (the cheapest authenticated call). The key never appears in a message.
KeyCheck check_anthropic_key(std::string_view key, std::string_view base_url);

}  // namespace kivo::harness
