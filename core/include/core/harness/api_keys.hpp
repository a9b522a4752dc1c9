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

}  // namespace kivo::harness
