/*
 * Runs KeePassXC with a database of its own on a private session bus, so that libsecret calls made
 * in this process reach it. start() writes the settings, a database export and a bus configuration
 * under root_, imports the export, then spawns dbus-run-session with a shell script whose first
 * output line is the bus address. That address replaces DBUS_SESSION_BUS_ADDRESS in this process
 * until stop(). start_keepassxc() and stop_keepassxc() steer the script through its standard
 * input, so they need a successful start() first. Changes are noticed by polling the bus for the
 * service name and the collections' Locked property.
 */
#include "testing/private_keepassxc.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "testing/bus_config.hpp"

namespace testing_support {

// The helpers' names are this file's own: it shares a unity batch with the keyring's.
namespace {

using Clock = std::chrono::steady_clock;
// Each wait takes its own 30 seconds: start() may spend 30 on the bus address and then another 30
// in wait_for_service().
constexpr auto kKeePassXCStartLimit = std::chrono::seconds(30);
// database_xml() names this group twice, through this constant and in the root group's UUID
// element, so the two have to be changed together.
constexpr const char* kRootGroup = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";

// Runs under dbus-run-session. A line "stop" on standard input stops KeePassXC, any other line
// starts it; end of input stops it and the bus.
constexpr const char* kKeePassXCScript = R"(printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS"
pid=
start() {
  printf '%s\n' "$KIVO_TEST_DB_PASSWORD" | keepassxc --pw-stdin "$KIVO_TEST_DB" >>"$KIVO_TEST_LOG" 2>&1 &
  pid=$!
}
[ "$KIVO_TEST_START" = 1 ] && start
while read -r command; do
  if [ "$command" = stop ]; then kill "$pid" 2>/dev/null; wait "$pid"; pid=; else start; fi
done
[ -n "$pid" ] && kill "$pid" 2>/dev/null
wait
)";

// KeePassXC's settings (src/core/Config.cpp keys): the Secret Service on, no questions asked of a
// user who is not there.
constexpr const char* kKeePassXCSettings = R"([General]
ConfigVersion=2
[GUI]
CheckForUpdates=false
ApplicationTheme=classic
[FdoSecrets]
Enabled=true
ShowNotification=false
ConfirmAccessItem=false
ConfirmDeleteItem=false
)";

// A KeePass XML export whose root group is the one the Secret Service exposes (the database's
// custom data FDO_SECRETS_EXPOSED_GROUP, src/fdosecrets/FdoSecretsSettings.cpp).
std::string database_xml() {
  // The first literal ends with an opening brace and the last begins with the closing one, so the
  // stored value is the group id in braces.
  return std::string(R"(<?xml version="1.0" encoding="utf-8" standalone="yes"?>
<KeePassFile>
  <Meta>
    <Generator>KeePassXC</Generator>
    <DatabaseName>Kivo test</DatabaseName>
    <CustomData><Item><Key>FDO_SECRETS_EXPOSED_GROUP</Key><Value>{)") +
         kRootGroup + R"(}</Value></Item></CustomData>
  </Meta>
  <Root>
    <Group><UUID>ChssPU5fYHGCk6S1xtfo+Q==</UUID><Name>Root</Name></Group>
  </Root>
</KeePassFile>
)";
}

// Tries each folder of PATH in turn: "/usr/bin:/bin" gives /usr/bin, then /bin. Empty entries are
// skipped, and an unset PATH finds nothing.
bool kp_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    // For the last folder find() gives npos and substr() takes all that is left, so the npos test
    // must come after the folder has been tried.
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && ::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

// Reads a byte at a time, so nothing after the newline is taken from the pipe, and polls before
// each read so that a silent session cannot hold it past the deadline. The newline is not part of
// the result.
base::Result<std::string> kp_read_line(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    // The cast drops fractions, so less than a millisecond counts as timed out. The test below
    // also keeps a negative value from poll(), which would take it as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return base::fail("timed out waiting for the bus address");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe: no process holds its writing end any more, so no address can
    // follow.
    if (n <= 0) return base::fail("the session ended before printing its bus address");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

// The system's session.conf without its service folders: nothing is started on demand.
std::string kp_bus_config(const std::filesystem::path& socket_dir) {
  // Without activation, a call to the Secret Service while KeePassXC is stopped fails instead of
  // launching another provider, so an owned name means that something in this session took it.
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <keep_umask/>\n"
         "  " + bus_listen_element(socket_dir) + "\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Makes one blocking call of at most 5 seconds and returns a reply the caller must unref, or
// nullptr on failure. A floating `args` is consumed, so callers pass g_variant_new() results
// without freeing them. A reply of another type than `reply` is a failure too, and a null `reply`
// accepts any type. `error_text` is written only on failure.
GVariant* kp_call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method, GVariant* args,
               const GVariantType* reply, std::string* error_text = nullptr) {
  GError* error = nullptr;
  GVariant* out =
      g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (out == nullptr && error_text != nullptr) *error_text = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return out;
}

// Asks the bus daemon, not KeePassXC, so it gets its answer even while KeePassXC is busy. A failed
// call counts as no owner.
bool kp_has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = kp_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"));
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The names of the child nodes of `path` (introspection data).
std::vector<std::string> kp_children(GDBusConnection* bus, const char* path) {
  // A failed call and XML that does not parse both give an empty list, the same as a node without
  // children.
  GVariant* reply = kp_call(bus, "org.freedesktop.secrets", path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                         G_VARIANT_TYPE("(s)"));
  std::vector<std::string> out;
  if (reply == nullptr) return out;
  const gchar* xml = nullptr;
  // "&s" borrows the string from the reply, which therefore has to live until the XML is parsed.
  g_variant_get(reply, "(&s)", &xml);
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &error);
  g_clear_error(&error);
  if (info != nullptr) {
    // The array ends with a null pointer. The paths are relative, so callers put the parent's path
    // in front.
    for (GDBusNodeInfo** n = info->nodes; n != nullptr && *n != nullptr; ++n)
      if ((*n)->path != nullptr) out.emplace_back((*n)->path);
    g_dbus_node_info_unref(info);
  }
  g_variant_unref(reply);
  return out;
}

// Whether a collection of KeePassXC is there and unlocked (its database opened with the password).
bool kp_unlocked_collection(GDBusConnection* bus) {
  // One unlocked collection is enough for true, so a false result means that none was seen
  // unlocked, also when there are no collections at all.
  for (const auto& name : kp_children(bus, "/org/freedesktop/secrets/collection")) {
    const std::string path = "/org/freedesktop/secrets/collection/" + name;
    GVariant* reply = kp_call(bus, "org.freedesktop.secrets", path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), G_VARIANT_TYPE("(v)"));
    if (reply == nullptr) continue;
    GVariant* value = nullptr;
    // "v" hands out a reference of its own, so the inner value is released as well as the reply.
    g_variant_get(reply, "(v)", &value);
    const bool locked = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    if (value != nullptr) g_variant_unref(value);
    g_variant_unref(reply);
    if (!locked) return true;
  }
  return false;
}

}  // namespace

// Gives the first program in this order that PATH lacks, or nullopt when all are there.
std::optional<std::string> PrivateKeePassXC::missing_program() {
  for (const char* program : {"dbus-run-session", "dbus-daemon", "keepassxc", "keepassxc-cli", "sh"})
    if (!kp_on_path(program)) return std::string(program);
  return std::nullopt;
}

// The script appends each run's output to this file, so after a restart it also holds the earlier
// runs. A file that cannot be read gives an empty string.
std::string PrivateKeePassXC::log() const {
  auto text = base::read_file(root_ / "keepassxc.log");
  return text ? *text : std::string();
}

base::Result<void> PrivateKeePassXC::wait_for_service() {
  const auto deadline = Clock::now() + kKeePassXCStartLimit;
  // The name, then the exposed collection unlocked: the database is opened a moment after the name,
  // and a search before that would open KeePassXC's unlock dialog, which nobody here answers.
  while (!kp_has_owner(bus_, "org.freedesktop.secrets") || !kp_unlocked_collection(bus_)) {
    // Asked on every round, so a session that has died is reported at once with its exit status
    // instead of after the full limit.
    if (auto ended = session_->try_wait()) return base::fail("the session ended (" + ended->to_string() + "); KeePassXC said: " + log());
    if (Clock::now() > deadline) return base::fail("KeePassXC's Secret Service did not appear on the bus; it said: " + log());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// With `keepassxc` false only the bus comes up, but the database is made all the same, ready for a
// later start_keepassxc(). `unlock_before_search` goes into the settings file, which is written
// before any KeePassXC runs.
base::Result<void> PrivateKeePassXC::start(bool keepassxc, bool unlock_before_search) {
  std::error_code ec;
  for (const char* dir : {"home", "data", "config/keepassxc", "cache", "runtime"}) std::filesystem::create_directories(root_ / dir, ec);
  // A runtime folder is meant to be open to its owner alone (mode 0700), and the bus socket is
  // placed in it as well.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all, ec);
  // The fixed text ends inside its [FdoSecrets] section, so the added key belongs to that one. A
  // section appended to the constant would take the key over.
  const std::string settings = std::string(kKeePassXCSettings) + "UnlockBeforeSearch=" + (unlock_before_search ? "true" : "false") + "\n";
  if (auto w = base::write_file_atomic(root_ / "config/keepassxc/keepassxc.ini", settings); !w) return std::unexpected(w.error());
  if (auto w = base::write_file_atomic(root_ / "db.xml", database_xml()); !w) return std::unexpected(w.error());
  if (auto w = base::write_file_atomic(root_ / "bus.conf", kp_bus_config(root_ / "runtime")); !w) return std::unexpected(w.error());
  // 12 bytes become 24 hex digits. Hex holds no newline or quote, so the password survives as a
  // single line both for the import and in the script.
  const std::string password = base::to_hex(base::random_bytes(12));

  // The database, made from the export (the password asked twice on standard input).
  base::ProcessOptions make;
  make.argv = {"keepassxc-cli", "import", "-q", "-p", "-t", "100", (root_ / "db.xml").string(), (root_ / "db.kdbx").string()};
  make.stdin_mode = base::Stdio::Pipe;
  make.stdout_mode = base::Stdio::Pipe;
  make.stderr_mode = base::Stdio::Pipe;
  // Its own home and configuration folders keep the tool away from the settings of the user who
  // runs the tests.
  make.env_set = {{"HOME", (root_ / "home").string()}, {"XDG_CONFIG_HOME", (root_ / "config").string()}};
  auto made = base::run_process(make, password + "\n" + password + "\n", std::chrono::seconds(60));
  if (!made) return std::unexpected(made.error());
  if (!made->status.success()) return base::fail("keepassxc-cli import failed: " + made->stderr_text + made->stdout_text);

  base::ProcessOptions options;
  // The script is one fixed argument and gets its values from the environment, so paths need no
  // quoting inside it.
  options.argv = {"dbus-run-session", "--config-file=" + (root_ / "bus.conf").string(), "--", "sh", "-c", kKeePassXCScript};
  options.env_set = {
      {"HOME", (root_ / "home").string()},
      {"XDG_DATA_HOME", (root_ / "data").string()},
      {"XDG_CONFIG_HOME", (root_ / "config").string()},
      {"XDG_CACHE_HOME", (root_ / "cache").string()},
      {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
      {"QT_QPA_PLATFORM", "offscreen"},
      // KeePassXC keeps one instance a user with a lock file and socket in the temporary folder
      // (src/gui/Application.cpp): its own folder keeps each test's apart from any other.
      {"TMPDIR", (root_ / "runtime").string()},
      {"KIVO_TEST_DB", (root_ / "db.kdbx").string()},
      {"KIVO_TEST_DB_PASSWORD", password},
      {"KIVO_TEST_LOG", (root_ / "keepassxc.log").string()},
      {"KIVO_TEST_START", keepassxc ? "1" : "0"},
  };
  // The inherited bus, displays and SSH agent are dropped so that the children do not attach to
  // the user's session. dbus-run-session sets the new bus address itself.
  options.env_unset = {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "SSH_AUTH_SOCK"};
  options.stdin_mode = base::Stdio::Pipe;
  options.stdout_mode = base::Stdio::Pipe;
  // Goes to a file because nobody reads during the session: a pipe that filled up would block the
  // writer.
  options.stderr_mode = base::Stdio::File;
  options.stderr_file = root_ / "session.log";
  auto spawned = base::Process::spawn(options);
  if (!spawned) return std::unexpected(spawned.error());
  // Stored before the address is read, so that stop() can end the session even if a later step
  // fails.
  session_.emplace(std::move(*spawned));
  auto line = kp_read_line(session_->stdout_fd(), Clock::now() + kKeePassXCStartLimit);
  if (!line) return base::fail(line.error().message);
  address_ = *line;
  // Kept for stop(), which puts it back. With no earlier address, stop() removes the variable
  // instead.
  if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address_ = old;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  replaced_address_ = true;

  GError* error = nullptr;
  // GLib shares one session connection in the process and takes the address from the environment
  // when it makes it. The variable must be set before this call, and a connection still held
  // elsewhere would be returned in place of a new one.
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return base::fail("cannot connect to the private bus: " + text);
  }
  // By default GLib ends the process when this connection closes, and the bus is meant to go
  // first.
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  if (!keepassxc) return {};
  return wait_for_service();
}

// Sends an empty line, which the script takes as a start since it is not "stop". Call it only
// while KeePassXC is stopped: the script starts one for each such line and remembers only the last
// pid.
base::Result<void> PrivateKeePassXC::start_keepassxc() {
  if (!session_ || bus_ == nullptr) return base::fail("the bus is not started");
  const char line = '\n';
  if (::write(session_->stdin_fd(), &line, 1) != 1) return base::fail("cannot ask the session to start KeePassXC");
  return wait_for_service();
}

base::Result<void> PrivateKeePassXC::stop_keepassxc() {
  if (!session_ || bus_ == nullptr) return base::fail("the bus is not started");
  const std::string line = "stop\n";
  if (::write(session_->stdin_fd(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    return base::fail("cannot ask the session to stop KeePassXC");
  const auto deadline = Clock::now() + kKeePassXCStartLimit;
  // The bus gives up a name when its owner disconnects, so this waits for KeePassXC to leave the
  // bus.
  while (kp_has_owner(bus_, "org.freedesktop.secrets")) {
    if (Clock::now() > deadline) return base::fail("KeePassXC did not stop");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // libsecret keeps a service object with a session agreed with the old process. Dropping it makes
  // the next call set up a new one.
  secret_service_disconnect();
  return {};
}

// Locks every collection found, runs the prompt if the service answers with one, and returns once
// none is seen unlocked. start() must have succeeded, with KeePassXC running.
base::Result<void> PrivateKeePassXC::lock() {
  std::vector<std::string> names = kp_children(bus_, "/org/freedesktop/secrets/collection");
  if (names.empty()) return base::fail("no collection to lock");
  GVariantBuilder paths;
  g_variant_builder_init(&paths, G_VARIANT_TYPE("ao"));
  for (const auto& n : names) g_variant_builder_add(&paths, "o", ("/org/freedesktop/secrets/collection/" + n).c_str());
  std::string error;
  // g_variant_new() uses up the builder, so it is not cleared afterwards.
  GVariant* reply = kp_call(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
                         g_variant_new("(ao)", &paths), G_VARIANT_TYPE("(aoo)"), &error);
  if (reply == nullptr) return base::fail("Lock failed: " + error);
  // KeePassXC answers with a prompt (src/fdosecrets/objects/Service.cpp lock): run, it locks.
  GVariant* locked = nullptr;
  const gchar* prompt = nullptr;
  // "@ao" gives a new reference, while "&o" points into the reply, so the prompt's path is copied
  // before the reply is released.
  g_variant_get(reply, "(@ao&o)", &locked, &prompt);
  const std::string prompt_path = prompt != nullptr ? prompt : "/";
  g_variant_unref(locked);
  g_variant_unref(reply);
  // In the Secret Service protocol the path "/" means that no prompt is needed.
  if (prompt_path != "/") {
    GVariant* ran = kp_call(bus_, "org.freedesktop.secrets", prompt_path.c_str(), "org.freedesktop.Secret.Prompt", "Prompt",
                            g_variant_new("(s)", ""), nullptr, &error);
    if (ran == nullptr) return base::fail("the lock prompt failed: " + error);
    g_variant_unref(ran);
  }
  // Prompt returns before the action is done and its outcome comes as a signal. Polling the Locked
  // property gets the result without subscribing to it.
  const auto deadline = Clock::now() + kKeePassXCStartLimit;
  while (kp_unlocked_collection(bus_)) {
    if (Clock::now() > deadline) return base::fail("KeePassXC did not lock its database");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

// The connection goes first, then the session, then the environment is put back. Each part is
// checked and reset, so a second call, or one after a start() that failed halfway, does only what
// is left.
void PrivateKeePassXC::stop() {
  if (bus_ != nullptr) {
    secret_service_disconnect();
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  if (session_) {
    // End of input ends the script's loop, which kills KeePassXC and lets the bus finish. The
    // signal is for a session still there after 10 seconds.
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
