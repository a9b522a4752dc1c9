// A stand-in for the relay tunnel program `cloudflared`, driven by files in its control folder:
// FAKE_CLOUDFLARED_DIR when set, otherwise the folder of the path it was started as (so a test can
// link it into a temporary folder and keep every file of one test there).
//
// On start it writes "record.txt" (atomically): "pid <pid>", then "arg <text>" per argument, then
// "env <NAME=value>" per environment entry. Then:
//   exit_code    present: exit at once with the number it holds.
//   ignore_term  present: SIGTERM is ignored (only SIGKILL ends it).
//   ready_status read on every GET /ready: the status to answer ("200", "503", ...; 503 when
//                missing), or "hang" to accept the request and never answer. Each probe
//                appends the status it got to "probes".
// It serves on the address after "--metrics" (127.0.0.1:<port>).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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

void write_record(int argc, char** argv) {
  std::string text = "pid " + std::to_string(::getpid()) + "\n";
  for (int i = 1; i < argc; ++i) text += std::string("arg ") + argv[i] + "\n";
  for (char** e = environ; *e != nullptr; ++e) text += std::string("env ") + *e + "\n";
  const std::string tmp = dir + "/record.txt.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::rename(tmp.c_str(), (dir + "/record.txt").c_str());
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

  if (control_exists("ignore_term")) ::signal(SIGTERM, SIG_IGN);

  int port = -1;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--metrics") == 0) {
      const std::string addr = argv[i + 1];
      const auto colon = addr.rfind(':');
      if (colon != std::string::npos) port = std::atoi(addr.c_str() + colon + 1);
    }
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port > 0 ? port : 0));
  const bool serving = port > 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::listen(listener, 16) == 0;

  write_record(argc, argv);
  if (control_exists("exit_code")) return std::atoi(read_control("exit_code").c_str());
  if (!serving) {
    for (;;) ::pause();
  }

  std::vector<int> hung;  // connections left unanswered on purpose
  for (;;) {
    const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR) continue;
      return 3;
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
    const std::string answer = "HTTP/1.1 " + status + " Fake\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(c, answer.data(), answer.size());
    ::close(c);
  }
}
