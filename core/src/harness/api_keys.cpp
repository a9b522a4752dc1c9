/*
 * Ties a harness id to its stored API key and to the environment variable that carries it, and
 * tries a key against the Anthropic API. Storing and reading build the same item name, so a key is
 * found only under the id it was stored with. The environment map joins that key to its variable
 * name. The key check takes its base address as a parameter, and anthropic_base_url works one out
 * from settings, environment or the default.
 */
#include "core/harness/api_keys.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/json_nesting.hpp"
#include "base/fs.hpp"
#include "base/http_client.hpp"
#include "base/text.hpp"

namespace kivo::harness {

// The id alone tells stored keys apart: "codex" gives "harness_api_key/codex". With another
// prefix, keys already stored would no longer be found.
std::string api_key_item(std::string_view harness_id) { return "harness_api_key/" + std::string(harness_id); }

std::optional<std::string_view> api_key_variable(std::string_view harness_id) {
  if (harness_id == "claude-code") return "ANTHROPIC_API_KEY";
  // Codex's app server runs on: its turns carry the key, which it is signed in with when it changed.
  if (harness_id == "codex") return "OPENAI_API_KEY";
  return std::nullopt;
}

HvExpected<void> store_api_key(credentials::CredentialStore& store, std::string_view harness_id, std::string_view key) {
  const std::string_view value = base::trim_unicode(key);
  // A key that is blank after trimming means removal, so no empty value is stored here.
  if (value.empty()) return store.remove(api_key_item(harness_id));
  return store.set(api_key_item(harness_id), value);
}

HvExpected<std::optional<std::string>> stored_api_key(const credentials::CredentialStore& store, std::string_view harness_id) {
  return store.get(api_key_item(harness_id));
}

// The map is empty both for a harness without a variable, where the store is not even asked, and
// for one without a key. An error means the store's read failed.
HvExpected<std::map<std::string, std::string>> api_key_environment(const credentials::CredentialStore& store,
                                                                   std::string_view harness_id) {
  std::map<std::string, std::string> env;
  const auto variable = api_key_variable(harness_id);
  if (!variable) return env;
  auto key = stored_api_key(store, harness_id);
  if (!key) return std::unexpected(key.error());
  if (*key && !(*key)->empty()) env.emplace(std::string(*variable), std::move(**key));
  return env;
}

namespace {

// Claude Code's user settings: $CLAUDE_CONFIG_DIR/settings.json, else ~/.claude/settings.json.
std::optional<std::filesystem::path> claude_settings_file() {
  // A variable set to the empty string counts as unset, here and for the base address below.
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir) / "settings.json";
  const char* home = std::getenv("HOME");
  auto usable = base::usable_home_folder(home ? home : "");
  if (!usable) return std::nullopt;
  return *usable / ".claude" / "settings.json";
}

}  // namespace

std::string anthropic_base_url() {
  // The program sets the variables of its settings' "env" for itself, over those it was started
  // with: a base written there is the one its requests go to.
  if (auto file = claude_settings_file()) {
    // A file that cannot be read, is not a JSON object or lacks a usable string falls through to
    // the process environment; none of these is reported.
    if (auto text = base::read_regular_file(*file, 1024 * 1024)) {
      const auto settings = base::json::parse_outside<nlohmann::json>(*text, false);
      if (settings.is_object() && settings.contains("env") && settings["env"].is_object()) {
        const auto& env = settings["env"];
        if (auto it = env.find("ANTHROPIC_BASE_URL"); it != env.end() && it->is_string()) {
          const auto base = base::trim_unicode(it->get_ref<const std::string&>());
          if (!base.empty()) return std::string(base);
        }
      }
    }
  }
  const char* base = std::getenv("ANTHROPIC_BASE_URL");
  if (base && *base) return base;
  return "https://api.anthropic.com";
}

KeyCheck check_anthropic_key(std::string_view key, std::string_view base_url) {
  std::string url(base_url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/v1/models";
  base::http::Options options;
  options.connect_timeout = std::chrono::seconds(5);
  options.total_timeout = std::chrono::seconds(10);
  base::http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"x-api-key", std::string(key)}, {"anthropic-version", "2023-06-01"}};
  auto answer = base::http::Client(options).send(std::move(request));
  // Getting no answer says nothing about the key, so this is unchecked and not refused.
  if (!answer) return {KeyCheck::Outcome::unchecked, answer.error().to_string()};
  const int status = answer->status();
  if (status >= 200 && status <= 299) return {KeyCheck::Outcome::accepted, {}};
  // The error body: {"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}.
  std::string said;
  // A body of another shape leaves the text empty, and the result then names the status alone.
  if (auto body = answer->read_prefix(64 * 1024)) {
    const auto json = base::json::parse_outside<nlohmann::json>(body->text, false);
    if (json.is_object() && json.contains("error") && json["error"].is_object() && json["error"].contains("message") &&
        json["error"]["message"].is_string())
      said = json["error"]["message"].get<std::string>();
  }
  // Only these two statuses count against the key. A 500 with the message "busy" gives unchecked
  // with "HTTP 500: busy".
  if (status == 401 || status == 403)
    return {KeyCheck::Outcome::refused, said.empty() ? "HTTP " + std::to_string(status) : said};
  return {KeyCheck::Outcome::unchecked, "HTTP " + std::to_string(status) + (said.empty() ? "" : ": " + said)};
}

}  // namespace kivo::harness
