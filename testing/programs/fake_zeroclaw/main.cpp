// `zeroclaw gateway [-p PORT]`: the fake gateway on 127.0.0.1 at the port of `-p`, else of the
// configuration's `[gateway] port` (ZEROCLAW_CONFIG_DIR/config.toml, else ~/.zeroclaw/config.toml),
// else 42617, with the agents of its `[agents.<alias>]` headers, as ZeroClaw's gateway reads them
// (crates/zeroclaw-config/src/schema.rs at v0.8.4). FAKE_ZEROCLAW_TOKEN is a token it takes as
// paired; FAKE_ZEROCLAW_PAIRING_CODE its one-time code. Runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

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
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "gateway") {
    std::fprintf(stderr, "usage: zeroclaw gateway [-p PORT]\n");
    return 2;
  }
  int port = 0;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "-p" || std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
  std::vector<std::string> agents;
  std::ifstream in(config_path());
  std::string line, section;
  while (std::getline(in, line)) {
    line = trimmed(line);
    if (line.starts_with("[") && line.ends_with("]")) {
      section = line.substr(1, line.size() - 2);
      if (section.starts_with("agents.") && section.find('.', 7) == std::string::npos) agents.push_back(section.substr(7));
      continue;
    }
    if (section == "gateway" && line.starts_with("port") && port == 0) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) port = std::atoi(trimmed(line.substr(eq + 1)).c_str());
    }
  }
  if (port == 0) port = 42617;
  std::optional<std::string> code;
  if (const char* c = std::getenv("FAKE_ZEROCLAW_PAIRING_CODE"); c && *c) code = c;
  testing_support::FakeZeroClawGateway gateway(agents, code, static_cast<uint16_t>(port));
  if (const char* t = std::getenv("FAKE_ZEROCLAW_TOKEN"); t && *t) gateway.add_token(t);
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::printf("ZeroClaw gateway listening on 127.0.0.1:%u\n", gateway.port());
  std::fflush(stdout);
  while (!g_stop) ::usleep(50'000);
  gateway.stop();
  return 0;
}
