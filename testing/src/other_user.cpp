#include "testing/other_user.hpp"

#include <filesystem>
#include <fmt/core.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <cerrno>
#include <ctime>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

base::ExitStatus rerun_as_user(uid_t uid, std::string_view filter) {
  base::ProcessOptions options;
  options.argv = {"setpriv", fmt::format("--reuid={}", uid), fmt::format("--regid={}", uid), "--clear-groups", "--",
                  std::filesystem::read_symlink("/proc/self/exe").string(), fmt::format("--gtest_filter={}", filter)};
  options.env_set = {{"HOME", "/nonexistent"}, {"TMPDIR", "/tmp"}};
  options.cwd = "/";
  auto child = base::Process::spawn(options);
  if (!child) return base::ExitStatus{.code = 127, .signal = 0};
  auto status = child->wait_for(std::chrono::minutes(5));
  return status ? *status : child->kill();
}

ListenerOfUser::ListenerOfUser(uid_t uid, std::chrono::milliseconds keep, bool defers_accept, const char* address) {
  int port_pipe[2], count_pipe[2], stop_pipe[2];
  if (::pipe(port_pipe) != 0) return;
  if (::pipe(count_pipe) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stop_pipe) != 0) {
    ::close(port_pipe[0]);
    ::close(port_pipe[1]);
    return;
  }
  const int keep_ms = static_cast<int>(keep.count());
  child_ = ::fork();
  if (child_ == 0) {
    // Only system calls from here: the test process may have other threads (holding locks).
    ::close(port_pipe[0]);
    ::close(count_pipe[0]);
    ::close(stop_pipe[1]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address, &a.sin_addr) != 1) ::_exit(3);
    socklen_t len = sizeof a;
    const int defer_seconds = 30;
    if (defers_accept && ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer_seconds, sizeof defer_seconds) != 0) ::_exit(3);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ::_exit(3);
    const uint16_t port = ntohs(a.sin_port);
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
    // [0] the stop pipe, [1] the listener, then the open connections.
    constexpr int kMax = 64;
    pollfd p[2 + kMax];
    uint64_t got[kMax] = {};
    timespec last[kMax] = {};
    int open = 0;
    auto ms_since = [](const timespec& t) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      return (now.tv_sec - t.tv_sec) * 1000 + (now.tv_nsec - t.tv_nsec) / 1'000'000;
    };
    auto end_connection = [&](int i) {
      // Closed with a reset: no time-wait left on the port, which a server started on it after
      // this listener may need to bind.
      const linger reset{1, 0};
      ::setsockopt(p[2 + i].fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      ::close(p[2 + i].fd);
      if (::write(count_pipe[1], &got[i], sizeof got[i]) != sizeof got[i]) ::_exit(5);
      --open;
      p[2 + i] = p[2 + open];
      got[i] = got[open];
      last[i] = last[open];
    };
    p[0] = {stop_pipe[0], POLLIN, 0};
    p[1] = {fd, POLLIN, 0};
    for (;;) {
      for (int i = 0; i < 2 + open; ++i) p[i].revents = 0;
      (void)::poll(p, static_cast<nfds_t>(2 + open), 10);
      if (p[0].revents) break;
      if ((p[1].revents & POLLIN) && open < kMax) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c >= 0) {
          p[2 + open] = {c, POLLIN, 0};
          got[open] = 0;
          ::clock_gettime(CLOCK_MONOTONIC, &last[open]);
          ++open;
        }
      }
      for (int i = open - 1; i >= 0; --i) {
        bool ended = false;
        if (p[2 + i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char buf[4096];
          const ssize_t n = ::recv(p[2 + i].fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) {
            got[i] += static_cast<uint64_t>(n);
            ::clock_gettime(CLOCK_MONOTONIC, &last[i]);
          } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            ended = true;
          }
        }
        if (ended || ms_since(last[i]) >= keep_ms) end_connection(i);
      }
    }
    while (open > 0) end_connection(open - 1);
    ::_exit(0);
  }
  ::close(port_pipe[1]);
  ::close(count_pipe[1]);
  ::close(stop_pipe[0]);
  counts_ = count_pipe[0];
  stop_ = stop_pipe[1];
  if (child_ < 0 || ::read(port_pipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
  ::close(port_pipe[0]);
}

ListenerOfUser::~ListenerOfUser() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (counts_ >= 0) ::close(counts_);
  if (stop_ >= 0) ::close(stop_);
}

std::optional<std::vector<uint64_t>> ListenerOfUser::stop() {
  if (child_ <= 0 || stop_ < 0) return std::nullopt;
  const char byte = 1;
  const bool told = ::send(stop_, &byte, 1, MSG_NOSIGNAL) == 1;  // no SIGPIPE when the child is gone
  std::vector<uint64_t> bytes;
  // The child writes each connection's count as it ends, and the pipe ends with it.
  for (;;) {
    pollfd p{counts_, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) break;
    uint64_t got = 0;
    if (::read(counts_, &got, sizeof got) != static_cast<ssize_t>(sizeof got)) break;
    bytes.push_back(got);
  }
  if (!told) ::kill(child_, SIGKILL);
  int status = 0;
  const bool waited = ::waitpid(child_, &status, 0) == child_;
  child_ = -1;
  if (!told || !waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return bytes;
}

ClientsOfUser::ClientsOfUser(uid_t uid, uint16_t port, int n) {
  constexpr int kMax = 256;
  if (n < 1 || n > kMax) return;
  int control[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return;
  child_ = ::fork();
  if (child_ == 0) {
    // Only system calls from here: the test process may have other threads (holding locks).
    ::close(control[0]);
    const int parent = control[1];
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    uint64_t counts[3] = {};  // opened, closed, bytes
    auto connect_one = [&] {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(3);
      ++counts[0];
      return fd;
    };
    // [0] the parent, then the connections.
    pollfd p[1 + kMax];
    p[0] = {parent, POLLIN, 0};
    for (int i = 0; i < n; ++i) p[1 + i] = {connect_one(), POLLIN, 0};
    const char ready = 1;
    if (::write(parent, &ready, 1) != 1) ::_exit(4);
    for (;;) {
      for (int i = 0; i <= n; ++i) p[i].revents = 0;
      if (::poll(p, static_cast<nfds_t>(1 + n), 1000) < 0 && errno != EINTR) ::_exit(5);
      if (p[0].revents) {
        // 'c': the counts so far; anything else (or the parent gone): the counts, and the end.
        char what = 0;
        const bool asked = ::read(parent, &what, 1) == 1;
        if (::send(parent, counts, sizeof counts, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof counts)) ::_exit(6);
        if (!asked || what != 'c') ::_exit(0);
      }
      for (int i = 1; i <= n; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t got = ::recv(p[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0) {
          counts[2] += static_cast<uint64_t>(got);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          ++counts[1];
          ::close(p[i].fd);
          p[i].fd = connect_one();
        }
      }
    }
  }
  ::close(control[1]);
  control_ = control[0];
  if (child_ < 0) return;
  pollfd p{control_, POLLIN, 0};
  char ready = 0;
  started_ = ::poll(&p, 1, 30'000) == 1 && ::read(control_, &ready, 1) == 1;
}

ClientsOfUser::~ClientsOfUser() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (control_ >= 0) ::close(control_);
}

std::optional<ClientsOfUser::Counts> ClientsOfUser::ask(char what) {
  if (child_ <= 0 || control_ < 0) return std::nullopt;
  uint64_t counts[3] = {};
  pollfd p{control_, POLLIN, 0};
  // No SIGPIPE when the child is gone.
  if (::send(control_, &what, 1, MSG_NOSIGNAL) != 1 || ::poll(&p, 1, 30'000) != 1 ||
      ::recv(control_, counts, sizeof counts, MSG_WAITALL) != static_cast<ssize_t>(sizeof counts))
    return std::nullopt;
  return Counts{counts[0], counts[1], counts[2]};
}

std::optional<ClientsOfUser::Counts> ClientsOfUser::stop() {
  const auto counts = ask('s');
  if (!counts && child_ > 0) ::kill(child_, SIGKILL);
  int status = 0;
  const bool waited = child_ > 0 && ::waitpid(child_, &status, 0) == child_;
  child_ = -1;
  if (!counts || !waited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return counts;
}

namespace {

constexpr const char* kAddedAddress = "198.18.0.77";  // benchmarking range: on no real network

bool run_ip(const std::vector<std::string>& words) {
  base::ProcessOptions o;
  o.argv = {"ip"};
  o.argv.insert(o.argv.end(), words.begin(), words.end());
  o.stdout_mode = base::Stdio::Null;
  o.stderr_mode = base::Stdio::Null;
  auto out = base::run_process(std::move(o), {}, std::chrono::seconds(10));
  return out && out->status.code == 0 && out->status.signal == 0;
}

}  // namespace

OwnAddress::OwnAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (const ifaddrs* i = list; i && text_.empty(); i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
      const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
      if ((ntohl(a.s_addr) >> 24) == 127) continue;
      char buf[INET_ADDRSTRLEN] = {};
      if (::inet_ntop(AF_INET, &a, buf, sizeof buf)) text_ = buf;
    }
    ::freeifaddrs(list);
  }
  if (text_.empty() && ::geteuid() == 0 && run_ip({"addr", "add", std::string(kAddedAddress) + "/32", "dev", "lo"})) {
    text_ = kAddedAddress;
    added_ = true;
  }
}

OwnAddress::~OwnAddress() {
  if (added_) (void)run_ip({"addr", "del", std::string(kAddedAddress) + "/32", "dev", "lo"});
}

}  // namespace testing_support
