// A stand-in for ZeroClaw's program, written from its source (the `zeroclaw` repository at tag
// v0.8.4: src/lib.rs GatewayCommands and src/main.rs for the command line, resolve_gateway_addr
// and fetch_paircode; crates/zeroclaw-gateway/src/lib.rs run_gateway for what a start prints;
// crates/zeroclaw-config/src/schema.rs GatewayConfig for the `[gateway]` keys):
//
//   zeroclaw gateway                                   the gateway at the configuration's address
//   zeroclaw gateway start [-p N|--port N] [--host H]  the same, the flags before the configuration
//   zeroclaw gateway get-paircode [--new] [-p N] [--host H]
//                                                      asks the running gateway for its code
//
// Bare `zeroclaw gateway` takes no flags (clap refuses them, exit 2). The configuration is found
// as schema.rs resolve_runtime_config_dirs finds it (ZEROCLAW_CONFIG_DIR, ZEROCLAW_DATA_DIR,
// ZEROCLAW_WORKSPACE, else ~/.zeroclaw) and read as TOML: `[gateway]` host, port, require_pairing,
// session_persistence, path_prefix, `[gateway.tls]` enabled, cert_path and key_path, and the
// `[agents.<alias>]` tables; then the ZEROCLAW_<path> overrides of the environment
// (env_overrides.rs). A configuration that does not load ends it ("Error: ...", exit 1). Its
// session store is kept in "<config dir>/data/sessions.json", so a restart resumes the sessions. The
// listener binds as lib.rs run_gateway does (see FakeZeroClawGateway), port 0 on a port the system
// picks. A start
// with pairing on and no paired token makes a one-time code and prints it on standard output
// only; FAKE_ZEROCLAW_TOKEN is a token it takes as paired, FAKE_ZEROCLAW_PAIRING_CODE the code it
// makes, FAKE_ZEROCLAW_TURN_MS how long each turn takes before it answers (to watch one run),
// FAKE_ZEROCLAW_WORDS_THEN_WAIT words a turn whose message holds "[wait]" (and not "[go]") streams
// before it waits for its end (a model that is slow to go on). A
// port it cannot bind ends it at once ("Error: Address already in use (os error 98)",
// exit 1). The gateway runs until a signal ends it: like ZeroClaw's standalone gateway (src/main.rs
// 4013-4021 and 7959-7980 run it with no supervisor; crates/zeroclaw-gateway/src/lib.rs 1469-1473
// listens for shutdown on a channel only a supervisor writes), it handles no signal, so SIGTERM or
// SIGINT ends it at once and a turn that runs then is stored nowhere.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "testing/fake_zeroclaw_gateway.hpp"

namespace {

// schema.rs expand_tilde_path (shellexpand::tilde): "~" and "~/..." from HOME.
std::filesystem::path expand_tilde(const std::string& p) {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return p;
  if (p == "~") return home;
  if (p.starts_with("~/")) return std::filesystem::path(home) / p.substr(2);
  return p;
}

std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(0, 1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// schema.rs 17901-17926 resolve_config_dir_for_data.
std::filesystem::path config_dir_for_data(const std::filesystem::path& data) {
  std::error_code ec;
  if (std::filesystem::exists(data / "config.toml", ec)) return data;
  const auto legacy = data.parent_path() / ".zeroclaw";
  if (std::filesystem::exists(legacy / "config.toml", ec)) return legacy;
  if (data.filename() == "data" || data.filename() == "workspace") return legacy;
  return data;
}

// schema.rs 18115-18200 resolve_runtime_config_dirs: ZEROCLAW_CONFIG_DIR (trimmed, not blank), else
// ZEROCLAW_DATA_DIR (not blank; taken untrimmed), else ZEROCLAW_WORKSPACE (not empty), else
// $HOME/.zeroclaw.
std::filesystem::path config_path() {
  if (const char* dir = std::getenv("ZEROCLAW_CONFIG_DIR"); dir && !trimmed(dir).empty()) return expand_tilde(trimmed(dir)) / "config.toml";
  if (const char* data = std::getenv("ZEROCLAW_DATA_DIR"); data && !trimmed(data).empty())
    return config_dir_for_data(expand_tilde(data)) / "config.toml";
  if (const char* ws = std::getenv("ZEROCLAW_WORKSPACE"); ws && *ws) return config_dir_for_data(expand_tilde(ws)) / "config.toml";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".zeroclaw" / "config.toml";
}

struct Config {
  std::vector<std::string> agents;
  testing_support::FakeZeroClawGateway::Options gateway;
  int port = 42617;
};

// The configuration could not be loaded: main's error, as anyhow prints it, and exit 1.
struct LoadError {
  std::string message;
};

// env_overrides.rs 24-89 apply_env_overrides: every ZEROCLAW_<tail> whose tail is lower-case letters,
// digits and "_" is a dotted path with "__" for "."; applied in the order of the names; one that
// names no key, or whose value does not parse (helpers.rs parse_prop_value: "true"/"false", an
// integer), stops the load.
void apply_env_overrides(Config& c) {
  std::vector<std::pair<std::string, std::string>> vars;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || !entry.starts_with("ZEROCLAW_")) continue;
    const std::string tail = entry.substr(9, eq - 9);
    if (tail.empty() || tail.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos) continue;
    vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  std::sort(vars.begin(), vars.end());
  for (const auto& [name, value] : vars) {
    const std::string tail = name.substr(9);
    auto flag = [&](bool& into) {
      if (value == "true") into = true;
      else if (value == "false") into = false;
      else throw LoadError{fmt::format("{} → {}: Invalid bool value '{}', expected 'true' or 'false'", name, tail, value)};
    };
    if (tail == "gateway__port") {
      char* end = nullptr;
      const long p = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || p < 0 || p > 65535) throw LoadError{fmt::format("{} → gateway.port: Invalid integer value '{}'", name, value)};
      c.port = static_cast<int>(p);
    } else if (tail == "gateway__host") {
      c.gateway.host = value;
    } else if (tail == "gateway__path_prefix") {
      c.gateway.path_prefix = value;
    } else if (tail == "gateway__require_pairing") {
      flag(c.gateway.require_pairing);
    } else if (tail == "gateway__session_persistence") {
      flag(c.gateway.session_persistence);
    } else if (tail == "gateway__tls__enabled") {
      flag(c.gateway.tls);
    } else if (tail == "gateway__tls__cert_path") {
      c.gateway.tls_cert_path = value;
    } else if (tail == "gateway__tls__key_path") {
      c.gateway.tls_key_path = value;
    } else if (tail.starts_with("agents__") && tail.find("__", 8) != std::string::npos) {
      // "agents" is a keyed section: the alias is created.
      const std::string alias = tail.substr(8, tail.find("__", 8) - 8);
      if (std::find(c.agents.begin(), c.agents.end(), alias) == c.agents.end()) c.agents.push_back(alias);
    } else if (!tail.starts_with("providers__models__")) {
      throw LoadError{fmt::format("{} did not resolve to a schema path", name)};
    }
  }
}

// schema.rs Config::load_or_init: the file as TOML (GatewayConfig's [gateway] keys, [gateway.tls],
// the [agents.<alias>] tables), then the environment's overrides.
Config read_config() {
  Config c;
  const auto file = config_path();
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    toml::table t;
    try {
      t = toml::parse_file(file.string());
    } catch (const toml::parse_error& e) {
      throw LoadError{fmt::format("Failed to parse config file {}: {}", file.string(), e.description())};
    }
    if (const toml::table* agents = t["agents"].as_table())
      for (const auto& [key, node] : *agents)
        if (node.is_table()) c.agents.emplace_back(key.str());
    if (const toml::table* g = t["gateway"].as_table()) {
      if (auto p = (*g)["port"].value<int64_t>()) {
        if (*p < 0 || *p > 65535) throw LoadError{fmt::format("Failed to parse config file {}: invalid gateway.port", file.string())};
        c.port = static_cast<int>(*p);
      }
      if (auto h = (*g)["host"].value<std::string>()) c.gateway.host = *h;
      c.gateway.require_pairing = (*g)["require_pairing"].value_or(true);
      c.gateway.session_persistence = (*g)["session_persistence"].value_or(true);
      if (auto p = (*g)["path_prefix"].value<std::string>()) c.gateway.path_prefix = *p;
      c.gateway.tls = (*g)["tls"]["enabled"].value_or(false);
      c.gateway.tls_cert_path = (*g)["tls"]["cert_path"].value_or(std::string());
      c.gateway.tls_key_path = (*g)["tls"]["key_path"].value_or(std::string());
    }
  }
  apply_env_overrides(c);
  // schema.rs default_config_and_data_dirs: the data folder is "<config dir>/data", where the
  // session store outlives the process.
  const auto data = file.parent_path() / "data";
  std::filesystem::create_directories(data, ec);
  if (!ec) c.gateway.sessions_file = (data / "sessions.json").string();
  return c;
}

// clap's refusal of an argument the command does not take.
int refuse(const std::string& arg, const char* usage) {
  std::fprintf(stderr, "error: unexpected argument '%s' found\n\nUsage: %s\n\nFor more information, try '--help'.\n", arg.c_str(), usage);
  return 2;
}

// -p/--port and --host of `start` and `get-paircode`; false (after saying so) for anything else.
bool address_flags(const std::vector<std::string>& args, size_t from, Config& c, bool& new_code, const char* usage, int& status) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "-p" || a == "--port") && i + 1 < args.size()) c.port = std::atoi(args[++i].c_str());
    else if (a.starts_with("--port=")) c.port = std::atoi(a.substr(7).c_str());
    else if (a == "--host" && i + 1 < args.size()) c.gateway.host = args[++i];
    else if (a == "--new" && std::string(usage).find("get-paircode") != std::string::npos) new_code = true;
    else {
      status = refuse(a, usage);
      return false;
    }
  }
  return true;
}

// main.rs fetch_paircode: GET <prefix>/admin/paircode, or POST <prefix>/admin/paircode/new.
int get_paircode(const Config& c, bool new_code) {
  base::http::Options o;
  o.ignore_proxy_environment = true;
  base::http::Request r;
  r.method = new_code ? "POST" : "GET";
  r.url = fmt::format("http://{}:{}{}/admin/paircode{}", c.gateway.host, c.port, c.gateway.path_prefix, new_code ? "/new" : "");
  auto answer = base::http::Client(o).fetch(std::move(r));
  if (!answer || answer->status / 100 != 2) {
    std::printf("❌ Failed to fetch pairing code from gateway at %s:%d\n", c.gateway.host.c_str(), c.port);
    std::printf("   Is the gateway running? Start it with:\n     zeroclaw gateway start\n");
    return 0;
  }
  const auto v = nlohmann::json::parse(answer->body, nullptr, false);
  if (!v.is_object() || !v.value("pairing_code", nlohmann::json()).is_string()) {
    std::printf("%s\n", v.is_object() ? v.value("message", std::string()).c_str() : "");
    return 0;
  }
  const std::string code = v["pairing_code"].get<std::string>();
  std::printf("🔐 Gateway pairing is enabled.\n\n  ┌──────────────┐\n  │  %s  │\n  └──────────────┘\n\n", code.c_str());
  std::printf("  Use this one-time code to pair a new device:\n    POST /pair with header X-Pairing-Code: %s\n", code.c_str());
  return 0;
}

int serve(const Config& c) {
  const char* token = std::getenv("FAKE_ZEROCLAW_TOKEN");
  const bool paired = token && *token;
  std::optional<std::string> code;
  // pairing.rs: a code is made at a start with pairing on and no paired token.
  if (c.gateway.require_pairing && !paired) {
    if (const char* given = std::getenv("FAKE_ZEROCLAW_PAIRING_CODE"); given && *given) code = given;
    else {
      uint32_t raw = 0;
      for (unsigned char b : base::random_bytes(4)) raw = raw << 8 | b;
      code = fmt::format("{:06}", raw % 1'000'000);
    }
  }
  std::optional<testing_support::FakeZeroClawGateway> gateway;
  try {
    gateway.emplace(c.agents, code, static_cast<uint16_t>(c.port), c.gateway);
  } catch (const std::exception&) {
    // main's error, as anyhow prints it.
    std::fprintf(stderr, "Error: Address already in use (os error 98)\n");
    return 1;
  }
  if (paired) gateway->add_token(token);
  if (const char* ms = std::getenv("FAKE_ZEROCLAW_TURN_MS"); ms && std::atoi(ms) > 0) {
    const std::chrono::milliseconds takes(std::atoi(ms));
    gateway->set_script([takes](const std::string&, const std::string& session, size_t prior) {
      std::this_thread::sleep_for(takes);
      testing_support::FakeZeroClawGateway::Turn t;
      t.chunks = {fmt::format("Reply {} in {}", prior / 2 + 1, session)};
      return t;
    });
  }
  if (const char* words = std::getenv("FAKE_ZEROCLAW_WORDS_THEN_WAIT"); words && *words) {
    gateway->set_script([said = std::string(words)](const std::string& content, const std::string& session, size_t prior) {
      testing_support::FakeZeroClawGateway::Turn t;
      t.hang = content.find("[wait]") != std::string::npos && content.find("[go]") == std::string::npos;
      t.chunks = {t.hang ? said : fmt::format("Reply {} in {}", prior / 2 + 1, session)};
      return t;
    });
  }
  const std::string& pfx = c.gateway.path_prefix;
  // lib.rs run_gateway: display_addr is format!("{host}:{actual_port}"), the host as configured and
  // the port the listener got (port 0: one the system chose).
  std::printf("🦀 ZeroClaw Gateway listening on http://%s:%u%s\n", c.gateway.host.c_str(), gateway->port(), pfx.c_str());
  if (code) {
    std::printf("\n  🔐 PAIRING REQUIRED — use this one-time code:\n     ┌──────────────┐\n     │  %s  │\n     └──────────────┘\n",
                code->c_str());
    std::printf("     Send: POST %s/pair with header X-Pairing-Code: %s\n", pfx.c_str(), code->c_str());
  } else if (c.gateway.require_pairing) {
    std::printf("  🔒 Pairing: ACTIVE — this gateway is already paired, so no new one-time code was generated on this start.\n");
    std::printf("     To pair another device, run: zeroclaw gateway get-paircode --new --port %u\n\n", gateway->port());
  } else {
    std::printf("  ⚠️  Pairing: DISABLED (all requests accepted)\n\n");
  }
  std::printf("  GET  %s/ws/chat   — WebSocket agent chat\n  GET  %s/health    — health check\n  Press Ctrl+C to stop.\n\n", pfx.c_str(),
              pfx.c_str());
  std::fflush(stdout);
  for (;;) ::pause();
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "gateway") {
    std::fprintf(stderr, "Usage: zeroclaw gateway [start|get-paircode] [OPTIONS]\n");
    return 2;
  }
  Config c;
  try {
    c = read_config();
  } catch (const LoadError& e) {
    std::fprintf(stderr, "Error: %s\n", e.message.c_str());
    return 1;
  }
  bool new_code = false;
  int status = 0;
  if (args.size() == 1) return serve(c);
  if (args[1] == "start") {
    if (!address_flags(args, 2, c, new_code, "zeroclaw gateway start [OPTIONS]", status)) return status;
    return serve(c);
  }
  if (args[1] == "get-paircode") {
    if (!address_flags(args, 2, c, new_code, "zeroclaw gateway get-paircode [OPTIONS]", status)) return status;
    return get_paircode(c, new_code);
  }
  return refuse(args[1], "zeroclaw gateway [COMMAND]");
}
