/*
 * Runs a gnome-keyring-daemon on a private session bus and points this process at it, so that
 * libsecret uses a throwaway keyring. start() writes a bus configuration under root_, spawns
 * dbus-run-session with a script, reads the bus address from the script's first line and waits
 * until the Secret Service name is owned. The address stands in DBUS_SESSION_BUS_ADDRESS until
 * stop() puts the earlier value back. restart_daemon() sends the script a line and watches the
 * name change owner, so it needs a started session.
 */
#include "testing/private_keyring.hpp"

#include <libsecret/secret.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "testing/bus_config.hpp"

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;
// start() takes one deadline from this for both the address and the service name, 20 seconds in
// all. restart_daemon() counts its own.
constexpr auto kStartLimit = std::chrono::seconds(20);

// Runs under dbus-run-session, so DBUS_SESSION_BUS_ADDRESS names the new bus. Fixed text: every
// value it uses comes from the environment the test sets.
// A line on its standard input restarts the keyring daemon (the same keyrings, the same password).
constexpr const char* kScript = R"(printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"
start() {
  printf '%s' "$KIVO_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  daemon=$!
}
start
while read -r _; do
  kill "$daemon" 2>/dev/null
  wait "$daemon"
  start
done
kill "$daemon" 2>/dev/null
wait
)";

// Splits PATH at its colons and asks for execute permission in each folder. Empty entries are
// passed over, and an unset PATH gives false.
bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// One line from `fd`, waiting until `deadline`.
base::Result<std::string> read_line(int fd, Clock::time_point deadline) {
  // Grows by one byte for each read, so the pipe is never read past the newline. What arrived
  // before a timeout or an early end is dropped.
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::fail("timed out waiting for the bus address");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0) {
      // A signal only interrupts the wait. The loop works out the time left again, so repeated
      // signals do not extend the deadline.
      if (errno == EINTR) continue;
      return base::fail("poll failed: " + base::os_error_text(errno));
    }
    // The time ran out. The next round finds nothing left and returns the timeout error.
    if (ready == 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail("the session ended before printing its bus address");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// The session bus's own configuration (the system's session.conf) would put the bus's socket in the
// system's temporary folder, where a bus stopped by a signal leaves it: this one listens in the
// keyring's runtime folder and is otherwise the same, its services activatable as on a login bus.
std::string bus_config(const std::filesystem::path& socket_dir) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  " + bus_listen_element(socket_dir) + "\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <standard_session_servicedirs/>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Returns the unique bus name behind a well-known one, such as ":1.4", or an empty string when
// nobody owns it or the call fails.
std::string owner_of(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "GetNameOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return {};
  }
  const gchar* owner = nullptr;
  // The text belongs to the reply, so it is copied before the reply is released.
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner != nullptr ? owner : "";
  g_variant_unref(reply);
  return out;
}

// NameHasOwner is answered by the bus daemon and does not activate a service, so it can be asked
// repeatedly while the keyring is starting. A failed call counts as not owned.
bool has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

}  // namespace

// Checks in the listed order and names only the first program missing.
std::optional<std::string> PrivateKeyring::missing_program() {
  for (const char* program : {"dbus-run-session", "dbus-daemon", "gnome-keyring-daemon", "sh", "cat"})
    if (!on_path(program)) return std::string(program);
  return std::nullopt;
}

// Holds what the whole session wrote to its standard error, the bus and the keyring alike, and is
// empty if the file cannot be read.
std::string PrivateKeyring::daemon_log() const {
  auto text = base::read_file(root_ / "daemons.log");
  return text ? *text : std::string();
}

// On failure it returns at once and leaves what it had set up, such as the session and the changed
// address, for stop() to undo.
base::Result<void> PrivateKeyring::start() {
  std::error_code ec;
  for (const char* dir : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directories(root_ / dir, ec);
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all, ec);

  const std::filesystem::path config = root_ / "bus.conf";
  if (auto written = base::write_file_atomic(config, bus_config(root_ / "runtime")); !written) return std::unexpected(written.error());

  base::ProcessOptions options;
  options.argv = {"dbus-run-session", "--config-file=" + config.string(), "--", "sh", "-c", kScript};
  options.env_set = {
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
      {"KIVO_TEST_KEYRING_PASSWORD", base::to_hex(base::random_bytes(16))},
  };
  // These would lead the children to the user's own bus, display, keyring daemon or SSH agent.
  options.env_unset = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"};
  options.stdin_mode = base::Stdio::Pipe;
  options.stdout_mode = base::Stdio::Pipe;
  // A file cannot fill up as an unread pipe would, and it lets the error messages below quote the
  // daemons.
  options.stderr_mode = base::Stdio::File;
  options.stderr_file = root_ / "daemons.log";
  auto spawned = base::Process::spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  // From here stop() has a session to end, whichever later step fails.
  session_.emplace(std::move(*spawned));

  const auto deadline = Clock::now() + kStartLimit;
  auto line = read_line(session_->stdout_fd(), deadline);
  if (!line) return base::fail(line.error().message + "; daemons said: " + daemon_log());
  address_ = *line;

  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = old;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  replaced_address_ = true;

  // The process-wide session connection that libsecret will share. By default GLib ends the
  // process when that bus goes away; this bus is meant to go away before the process ends.
  GError* error = nullptr;
  // The address has to be in the environment by now, since GLib reads it when it first makes the
  // shared connection.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return base::fail("cannot connect to the private bus: " + text);
  }
  g_dbus_connection_set_exit_on_close(bus_, FALSE);

  // Wait for the keyring to own the Secret Service name; asking for the name before that would
  // make the bus start a second keyring outside this control.
  while (!has_owner(bus_, "org.freedesktop.secrets")) {
    // A session that has ended cannot bring the name up any more, so this fails without waiting
    // for the deadline.
    if (auto ended = session_->try_wait())
      return base::fail("the keyring session ended (" + ended->to_string() + "); daemons said: " + daemon_log());
    if (Clock::now() > deadline) return base::fail("the Secret Service did not appear on the bus; daemons said: " + daemon_log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// Returns once a new daemon owns the name. libsecret's cached service is left in place here,
// unlike in stop(), so callers still hold what they had before the restart.
base::Result<void> PrivateKeyring::restart_daemon() {
  if (!session_ || bus_ == nullptr) return base::fail("the keyring is not started");
  // Taken before the line is sent: read afterwards, it might already be the new daemon's name.
  const std::string before = owner_of(bus_, "org.freedesktop.secrets");
  const char line = '\n';
  if (::write(session_->stdin_fd(), &line, 1) != 1) return base::fail("cannot ask the session to restart the keyring");
  const auto deadline = Clock::now() + kStartLimit;
  for (;;) {
    const std::string now = owner_of(bus_, "org.freedesktop.secrets");
    // A bus does not give a unique name out twice, so a changed owner proves a new daemon. With
    // ":1.3" before, ":1.3" means the old one is still there, an empty name that none is, and
    // ":1.5" that the restart is done.
    if (!now.empty() && now != before) return {};
    if (Clock::now() > deadline) return base::fail("the restarted keyring did not appear on the bus; daemons said: " + daemon_log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrivateKeyring::stop() {
  // Drop libsecret's cached service and this connection before the bus goes.
  if (bus_ != nullptr) {
    secret_service_disconnect();
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  if (session_) {
    // Closing the input ends the script's read loop, after which it kills the daemon and the bus
    // follows. Only a session that outlasts 10 seconds is signalled.
    session_->close_stdin();
    if (!session_->wait_for(std::chrono::seconds(10))) session_->terminate(SIGTERM, std::chrono::seconds(2));
    session_.reset();
  }
  if (replaced_address_) {
    if (saved_address_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    replaced_address_ = false;
  }
}

}  // namespace testing_support
