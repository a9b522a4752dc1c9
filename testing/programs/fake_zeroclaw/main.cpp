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
// Bare `zeroclaw gateway` takes no flags (clap refuses them, exit 2). The configuration is
// ZEROCLAW_CONFIG_DIR/config.toml, else ~/.zeroclaw/config.toml: `[gateway]` host, port,
// require_pairing, session_persistence, path_prefix, `[gateway.tls]` enabled, cert_path and
// key_path, and the `[agents.<alias>]` headers. A start
// with pairing on and no paired token makes a one-time code and prints it on standard output
// only; FAKE_ZEROCLAW_TOKEN is a token it takes as paired, FAKE_ZEROCLAW_PAIRING_CODE the code it
// makes. A port it cannot bind ends it at once ("Error: Address already in use (os error 98)",
// exit 1). The gateway runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "testing/fake_zeroclaw_gateway.hpp"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

std::string config_path() {
  if (const char* dir = std::getenv("ZEROCLAW_CONFIG_DIR"); dir && *dir) return std::string(dir) + "/config.toml";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.zeroclaw/config.toml";
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string unquoted(std::string v) {
  v = trimmed(std::move(v));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

struct Config {
  std::vector<std::string> agents;
  testing_support::FakeZeroClawGateway::Options gateway;
  int port = 42617;
};

Config read_config() {
  Config c;
  std::ifstream in(config_path());
  std::string line, section;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("[") && line.ends_with("]")) {
      section = line.substr(1, line.size() - 2);
      if (section.starts_with("agents.") && section.find('.', 7) == std::string::npos) c.agents.push_back(section.substr(7));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, eq)), value = unquoted(line.substr(eq + 1));
    if (section == "gateway.tls") {
      if (key == "enabled") c.gateway.tls = value == "true";
      else if (key == "cert_path") c.gateway.tls_cert_path = value;
      else if (key == "key_path") c.gateway.tls_key_path = value;
      continue;
    }
    if (section != "gateway") continue;
    if (key == "port") c.port = std::atoi(value.c_str());
    else if (key == "host") c.gateway.host = value;
    else if (key == "require_pairing") c.gateway.require_pairing = value != "false";
    else if (key == "session_persistence") c.gateway.session_persistence = value != "false";
    else if (key == "path_prefix") c.gateway.path_prefix = value;
  }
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
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  const std::string& pfx = c.gateway.path_prefix;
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
  while (!g_stop) ::usleep(50'000);
  gateway->stop();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "gateway") {
    std::fprintf(stderr, "Usage: zeroclaw gateway [start|get-paircode] [OPTIONS]\n");
    return 2;
  }
  Config c = read_config();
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
