#include "testing/other_user.hpp"

#include <filesystem>
#include <fmt/core.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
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

ListenerOfUser::ListenerOfUser(uid_t uid, int connections) {
  int port_pipe[2], count_pipe[2];
  if (::pipe(port_pipe) != 0) return;
  if (::pipe(count_pipe) != 0) {
    ::close(port_pipe[0]);
    ::close(port_pipe[1]);
    return;
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(port_pipe[0]);
    ::close(count_pipe[0]);
    if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ::_exit(3);
    const uint16_t port = ntohs(a.sin_port);
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(4);
    for (int i = 0; i < connections; ++i) {
      const int c = ::accept(fd, nullptr, nullptr);
      uint64_t got = 0;
      char buf[4096];
      pollfd p{c, POLLIN, 0};
      while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
      }
      ::close(c);
      if (::write(count_pipe[1], &got, sizeof got) != sizeof got) ::_exit(5);
    }
    ::_exit(0);
  }
  ::close(port_pipe[1]);
  ::close(count_pipe[1]);
  counts_ = count_pipe[0];
  if (child_ < 0 || ::read(port_pipe[0], &port_, sizeof port_) != static_cast<ssize_t>(sizeof port_)) port_ = 0;
  ::close(port_pipe[0]);
}

ListenerOfUser::~ListenerOfUser() {
  if (child_ > 0) {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  if (counts_ >= 0) ::close(counts_);
}

std::optional<uint64_t> ListenerOfUser::next_received() {
  uint64_t got = 0;
  if (counts_ < 0 || ::read(counts_, &got, sizeof got) != static_cast<ssize_t>(sizeof got)) return std::nullopt;
  return got;
}

bool ListenerOfUser::ended_well() {
  if (child_ <= 0) return false;
  int status = 0;
  const bool waited = ::waitpid(child_, &status, 0) == child_;
  child_ = -1;
  return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testing_support
