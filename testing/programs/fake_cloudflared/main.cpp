// A stand-in for the relay tunnel program `cloudflared`, written from its source: cloudflared
// 2026.8.2 (github.com/cloudflare/cloudflared at d1df7985): cmd/cloudflared/main.go and
// linux_service.go (the app, `app.Run`'s error ignored), cmd/cloudflared/tunnel/cmd.go (the
// `tunnel` command's flags, the metrics listener), cmd/cloudflared/tunnel/subcommands.go (the `run`
// command, its flags, the token's form), cmd/cloudflared/cliutil/errors.go (an action's error
// exits 1, a usage error -1 = 255), metrics/metrics.go and metrics/readiness.go (the default
// address and its fallbacks, the /ready answer); and the command-line library it vendors,
// github.com/urfave/cli/v2 v2.3.0 (the ipostelnik fork): app.go, command.go, parse.go, errors.go,
// which parses each level with Go's standard `flag` package: a level's flags stop at its first
// argument that is not a flag, so a flag of `tunnel` written after `run` is unknown to `run`
// ("Incorrect Usage: flag provided but not defined: -metrics", then the help, exit status 0).
//
// Only the flags the relay can meet are known (of the global, `tunnel` and `run` levels, with their
// environment variables); a flag outside them is refused as cloudflared refuses an unknown one.
// Logs go to standard error as zerolog's console writer writes them without a terminal:
// "<RFC 3339 time> <LVL> <message> key=value".
//
// Steering, by files in its control folder (FAKE_CLOUDFLARED_DIR when set, otherwise the folder of
// the path it was started as):
//   record.txt   written on start (atomically): "pid <pid>", "ppid <pid>", "arg <text>" per
//                argument, "env <NAME=value>" per environment entry; then, once the arguments are
//                read, "metrics <address>" and "grace <seconds>".
//   edge_error   present: its text is logged at ERR and the run fails with it (exit status 1), as
//                when the edge refuses the tunnel.
//   ignore_term  present: SIGTERM is ignored (only SIGKILL ends it).
//   ready_status read on every GET /ready: the status to answer ("200", "503", ...; 503 when
//                missing), or "hang" to accept the request and never answer. Each probe appends
//                the status it got to "probes".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string dir;

std::string read_control(const char* name) {
  std::ifstream in(dir + "/" + name);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

bool control_exists(const char* name) { return ::access((dir + "/" + name).c_str(), F_OK) == 0; }

std::string record_text;

void write_record() {
  const std::string tmp = dir + "/record.txt.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << record_text;
  }
  std::rename(tmp.c_str(), (dir + "/record.txt").c_str());
}

// zerolog's console writer without colours (logger/create.go: RFC 3339 time, three-letter level).
void log_line(const char* level, const std::string& message) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::fprintf(stderr, "%s %s %s\n", stamp, level, message.c_str());
  std::fflush(stderr);
}

// ---- Go's flag package, as urfave/cli drives it ------------------------------------------------

enum class Kind { Bool, String, Duration, Int };

struct FlagDef {
  std::string name;
  std::vector<std::string> aliases;
  Kind kind = Kind::String;
  std::string value;  // the default
  std::vector<std::string> env;
};

struct FlagSet {
  std::vector<FlagDef> defs;
  std::map<std::string, std::string> set;  // by canonical name: what the command line or env gave
  std::vector<std::string> args;           // what is left after the flags

  const FlagDef* find(const std::string& n) const {
    for (const auto& d : defs) {
      if (d.name == n) return &d;
      for (const auto& a : d.aliases)
        if (a == n) return &d;
    }
    return nullptr;
  }
};

struct ParseError {
  std::string text;
};

// flag.FlagSet.Parse: "-name", "--name", "-name=value", "-name value" (not for booleans), "--" ends
// the flags, the first argument that is not a flag ends them too.
std::optional<ParseError> parse(FlagSet& fs, const std::vector<std::string>& in) {
  size_t i = 0;
  while (i < in.size()) {
    const std::string& s = in[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return ParseError{"bad flag syntax: " + s};
    ++i;
    std::optional<std::string> value;
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const FlagDef* def = fs.find(name);
    if (def == nullptr) {
      if (name == "help" || name == "h") return ParseError{"help"};
      return ParseError{"flag provided but not defined: -" + name};
    }
    if (def->kind == Kind::Bool) {
      std::string v = value.value_or("true");
      if (v != "true" && v != "false" && v != "1" && v != "0" && v != "t" && v != "f" && v != "TRUE" && v != "FALSE")
        return ParseError{"invalid boolean value \"" + v + "\" for -" + name + ": parse error"};
      fs.set[def->name] = v;
      continue;
    }
    if (!value) {
      if (i >= in.size()) return ParseError{"flag needs an argument: -" + name};
      value = in[i++];
    }
    fs.set[def->name] = *value;
  }
  fs.args.assign(in.begin() + static_cast<std::ptrdiff_t>(i), in.end());
  // urfave/cli: a flag the command line left unset takes its environment variable.
  for (const auto& d : fs.defs) {
    if (fs.set.contains(d.name)) continue;
    for (const auto& e : d.env) {
      if (const char* v = std::getenv(e.c_str()); v != nullptr && v[0] != '\0') {
        fs.set[d.name] = v;
        break;
      }
    }
  }
  return std::nullopt;
}

// cmd/cloudflared/tunnel/cmd.go tunnelFlags (the subset the relay meets); the app's global flags
// are the same list (tunnel.Flags()).
std::vector<FlagDef> tunnel_flags() {
  return {
      {"config", {}, Kind::String, "", {}},
      {"metrics", {}, Kind::String, "localhost:20241", {"TUNNEL_METRICS"}},
      {"no-autoupdate", {}, Kind::Bool, "false", {"NO_AUTOUPDATE"}},
      {"autoupdate-freq", {}, Kind::Duration, "24h0m0s", {}},
      {"grace-period", {}, Kind::Duration, "30s", {"TUNNEL_GRACE_PERIOD"}},
      {"loglevel", {}, Kind::String, "info", {"TUNNEL_LOGLEVEL"}},
      {"logfile", {}, Kind::String, "", {"TUNNEL_LOGFILE"}},
      {"pidfile", {}, Kind::String, "", {"TUNNEL_PIDFILE"}},
      {"edge-ip-version", {}, Kind::String, "auto", {"TUNNEL_EDGE_IP_VERSION"}},
      {"region", {}, Kind::String, "", {"TUNNEL_REGION"}},
      {"protocol", {"p"}, Kind::String, "auto", {"TUNNEL_TRANSPORT_PROTOCOL"}},
      {"url", {}, Kind::String, "", {"TUNNEL_URL"}},
      {"hello-world", {}, Kind::Bool, "false", {"TUNNEL_HELLO_WORLD"}},
  };
}

// cmd/cloudflared/tunnel/subcommands.go buildRunCommand (the subset the relay meets).
std::vector<FlagDef> run_flags() {
  return {
      {"credentials-file", {"cred-file"}, Kind::String, "", {"TUNNEL_CRED_FILE"}},
      {"credentials-contents", {}, Kind::String, "", {"TUNNEL_CRED_CONTENTS"}},
      {"token", {}, Kind::String, "", {"TUNNEL_TOKEN"}},
      {"token-file", {}, Kind::String, "", {"TUNNEL_TOKEN_FILE"}},
      {"protocol", {"p"}, Kind::String, "auto", {"TUNNEL_TRANSPORT_PROTOCOL"}},
      {"url", {}, Kind::String, "", {"TUNNEL_URL"}},
      {"hello-world", {}, Kind::Bool, "false", {"TUNNEL_HELLO_WORLD"}},
  };
}

// urfave/cli's Context.String: the command's own set first, then its parents'.
std::string lookup(const std::vector<const FlagSet*>& lineage, const std::string& name) {
  for (const FlagSet* fs : lineage)
    if (auto it = fs->set.find(name); it != fs->set.end()) return it->second;
  for (const FlagSet* fs : lineage)
    if (const FlagDef* d = fs->find(name)) return d->value;
  return {};
}

// "30s", "1m30s", "500ms" (Go's time.ParseDuration, the units the relay can meet) in seconds.
double duration_seconds(const std::string& text) {
  double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) != 0 || text[j] == '.')) ++j;
    const double n = std::atof(text.substr(i, j - i).c_str());
    size_t k = j;
    while (k < text.size() && std::isalpha(static_cast<unsigned char>(text[k])) != 0) ++k;
    const std::string unit = text.substr(j, k - j);
    total += unit == "h" ? n * 3600 : unit == "m" ? n * 60 : unit == "ms" ? n / 1000 : n;
    i = k == i ? text.size() : k;
  }
  return total;
}

// The usage error's help text stands for the library's (which lists every flag).
void usage(const char* separator, const std::string& error, const std::string& command) {
  std::printf("Incorrect Usage%s %s\n\n", separator, error.c_str());
  std::printf("NAME:\n   %s\n\nUSAGE:\n   %s [command options] [arguments...]\n", command.c_str(), command.c_str());
  std::fflush(stdout);
}

// cliutil.UsageError through WithErrorHandler: the text and "See '...--help'." on standard error,
// exit status -1 (255).
int usage_error(const std::string& text, const std::string& command) {
  std::fprintf(stderr, "%s\nSee '%s --help'.\n", text.c_str(), command.c_str());
  return 255;
}

// An action's plain error through WithErrorHandler: cli.Exit(err.Error(), 1).
int action_error(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// base64 (StdEncoding, padded), for the token.
std::optional<std::string> base64_decode(const std::string& in) {
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '=') {
      if (i + 2 < in.size()) return std::nullopt;
      continue;
    }
    const auto pos = abc.find(c);
    if (pos == std::string::npos) return std::nullopt;
    buf = (buf << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xFF));
    }
  }
  return out;
}

// connection.TunnelToken {"a": account tag, "t": tunnel id, "s": secret}: the fields are looked
// for, not fully parsed as JSON.
std::optional<std::string> token_tunnel_id(const std::string& token) {
  const auto json = base64_decode(token);
  if (!json || json->empty() || (*json)[0] != '{') return std::nullopt;
  for (const char* key : {"\"a\"", "\"s\""})
    if (json->find(key) == std::string::npos) return std::nullopt;
  const auto t = json->find("\"t\"");
  if (t == std::string::npos) return std::nullopt;
  const auto open = json->find('"', json->find(':', t) + 1);
  const auto close = open == std::string::npos ? open : json->find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return json->substr(open + 1, close - open - 1);
}

volatile sig_atomic_t terminating = 0;
void on_term(int) { terminating = 1; }

int listen_on(const std::string& host, int port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (host == "localhost" || host.empty()) {
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    error = "listen tcp " + host + ":" + std::to_string(port) + ": address " + host + ": no such host";
    ::close(fd);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // Go writes the system's error text in lower case ("bind: address already in use").
    std::string why = std::strerror(errno);
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    error = "listen tcp " + host + ":" + std::to_string(port) + ": bind: " + why;
    ::close(fd);
    return -1;
  }
  return fd;
}

// metrics.CreateMetricsListener: the default address tries 20241-20245, then a random port; an
// address given is bound as it is or the run fails.
int metrics_listener(const std::string& address, std::string& error) {
  const auto colon = address.rfind(':');
  const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  const int port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
  if (address == "localhost:20241") {
    for (int p = 20241; p <= 20245; ++p) {
      std::string ignored;
      if (const int fd = listen_on(host, p, ignored); fd >= 0) return fd;
    }
    const int fd = listen_on(host, 0, error);
    if (fd < 0) error = "failed to listen to default metrics address: " + error;
    return fd;
  }
  const int fd = listen_on(host, port, error);
  if (fd < 0) error = "failed to bind to address (" + address + "): " + error;
  return fd;
}

int run_tunnel(const std::vector<const FlagSet*>& lineage, const FlagSet& run) {
  if (run.args.size() > 1)
    return usage_error("\"cloudflared tunnel run\" accepts only one argument, the ID or name of the tunnel to run.",
                       "cloudflared tunnel run");
  std::string token = lookup(lineage, "token");
  if (token.empty()) {
    if (const std::string file = lookup(lineage, "token-file"); !file.empty()) {
      std::ifstream in(file);
      if (!in) return usage_error("Failed to read token file: open " + file + ": no such file or directory", "cloudflared tunnel run");
      std::stringstream ss;
      ss << in.rdbuf();
      token = ss.str();
      while (!token.empty() && std::isspace(static_cast<unsigned char>(token.back())) != 0) token.pop_back();
    }
  }
  if (token.empty()) {
    if (run.args.empty())
      return usage_error(
          "\"cloudflared tunnel run\" requires the ID or name of the tunnel to run as the last command line argument or in the "
          "configuration file.",
          "cloudflared tunnel run");
    return action_error("error parsing tunnel ID: Cannot determine default origin certificate path.");
  }
  const auto tunnel_id = token_tunnel_id(token);
  if (!tunnel_id) return usage_error("Provided Tunnel token is not valid.", "cloudflared tunnel run");

  const std::string metrics = lookup(lineage, "metrics");
  const double grace = duration_seconds(lookup(lineage, "grace-period"));
  record_text += "metrics " + metrics + "\n";
  record_text += "grace " + std::to_string(static_cast<long>(grace)) + "\n";
  write_record();

  log_line("INF", "Starting tunnel tunnelID=" + *tunnel_id);
  if (lookup(lineage, "no-autoupdate") != "true")
    log_line("INF", "Autoupdate frequency is set autoupdateFreq=" + lookup(lineage, "autoupdate-freq"));

  std::string error;
  const int listener = metrics_listener(metrics, error);
  if (listener < 0) {
    log_line("ERR", "Error opening metrics server listener error=\"" + error + "\"");
    return action_error("Error opening metrics server listener: " + error);
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &len);
  log_line("INF", "Starting metrics server on 127.0.0.1:" + std::to_string(ntohs(bound.sin_port)) + "/metrics");

  if (control_exists("edge_error")) {
    const std::string why = read_control("edge_error");
    log_line("ERR", why);
    return action_error(why);
  }

  std::vector<int> hung;  // connections left unanswered on purpose
  while (terminating == 0) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return action_error("accept: " + std::string(std::strerror(errno)));
    }
    timeval tv{2, 0};
    ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string status = "404";
    if (request.starts_with("GET /ready ")) {
      status = read_control("ready_status");
      if (status.empty()) status = "503";
      std::ofstream(dir + "/probes", std::ios::app) << status << "\n";
    }
    if (status == "hang") {
      hung.push_back(c);
      continue;
    }
    // metrics/readiness.go: {"status":N,"readyConnections":N,"connectorId":"<uuid>"}
    const std::string body = "{\"status\":" + status + ",\"readyConnections\":" + (status == "200" ? "4" : "0") +
                             ",\"connectorId\":\"4f0e6b5c-8a64-4a54-9a6c-0b8d6f1c2e3a\"}";
    const std::string answer = "HTTP/1.1 " + status + " Fake\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(c, answer.data(), answer.size());
    ::close(c);
  }
  log_line("INF", "Initiating graceful shutdown due to signal terminated ...");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* d = std::getenv("FAKE_CLOUDFLARED_DIR"); d != nullptr && d[0] != '\0') {
    dir = d;
  } else {
    std::string self = argv[0];
    const auto slash = self.rfind('/');
    dir = slash == std::string::npos ? "." : self.substr(0, slash);
  }

  record_text = "pid " + std::to_string(::getpid()) + "\nppid " + std::to_string(::getppid()) + "\n";
  for (int i = 1; i < argc; ++i) record_text += std::string("arg ") + argv[i] + "\n";
  for (char** e = environ; *e != nullptr; ++e) record_text += std::string("env ") + *e + "\n";
  write_record();

  if (control_exists("ignore_term")) {
    ::signal(SIGTERM, SIG_IGN);
  } else {
    struct sigaction sa {};
    sa.sa_handler = on_term;  // accept() returns EINTR, the loop ends
    ::sigaction(SIGTERM, &sa, nullptr);
  }

  // The app level (the global flags are tunnel.Flags()), then its command.
  const std::vector<std::string> all(argv + 1, argv + argc);
  FlagSet global{tunnel_flags(), {}, {}};
  if (auto e = parse(global, all)) {
    if (e->text == "help") return 0;
    usage(".", e->text, "cloudflared");
    return 0;
  }
  if (global.args.empty() || global.args[0] != "tunnel") {
    std::fprintf(stderr, "the stand-in knows only the tunnel command\n");
    return 1;
  }
  // A command with subcommands runs as an app of its own (RunAsSubcommand): "Incorrect Usage.".
  FlagSet tunnel{tunnel_flags(), {}, {}};
  if (auto e = parse(tunnel, std::vector<std::string>(global.args.begin() + 1, global.args.end()))) {
    if (e->text == "help") return 0;
    usage(".", e->text, "cloudflared tunnel");
    return 0;
  }
  if (tunnel.args.empty() || tunnel.args[0] != "run") {
    // TunnelCommand without --name, --url or a configuration: tunnelCmdErrorMessage, exit 1.
    return action_error(
        "You did not specify any valid additional argument to the cloudflared tunnel command.\n\nIf you are trying to run a "
        "Quick Tunnel then you need to explicitly pass the --url flag.");
  }
  // A leaf command (Command.Run): "Incorrect Usage:".
  FlagSet run{run_flags(), {}, {}};
  if (auto e = parse(run, std::vector<std::string>(tunnel.args.begin() + 1, tunnel.args.end()))) {
    if (e->text == "help") return 0;
    usage(":", e->text, "cloudflared tunnel run");
    return 0;
  }
  return run_tunnel({&run, &tunnel, &global}, run);
}
