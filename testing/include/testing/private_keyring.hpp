#pragma once
// A private D-Bus session bus with GNOME Keyring's Secret Service on it, for one test process.
//
// `dbus-run-session` starts the bus and a small shell script on it, which prints the bus address,
// starts `gnome-keyring-daemon --unlock --components=secrets` (a random password on its standard
// input, so a fresh login keyring is created and unlocked) and then waits for end of file on its
// own standard input. Closing that pipe, or this process ending in any way, stops the keyring
// daemon, and dbus-run-session then stops the bus. HOME and the XDG folders point into a temporary
// folder of this object, and the bus's socket is there too, so nothing touches the user's own
// keyrings and nothing is left in the system's temporary folder.
//
// While started, DBUS_SESSION_BUS_ADDRESS of this process names the private bus.
#include <optional>
#include <string>

#include "base/process.hpp"
#include "base/result.hpp"
#include "testing/temp_dir.hpp"

struct _GDBusConnection;

namespace testing_support {

class PrivateKeyring {
 public:
  PrivateKeyring() = default;
  ~PrivateKeyring() { stop(); }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The first program the keyring needs that is not on PATH, if any.
  static std::optional<std::string> missing_program();

  // Starts the bus and the keyring and waits until the Secret Service is on the bus.
  base::Result<void> start();
  // Stops the keyring daemon and starts it again on the same bus, as a user restarting it does;
  // returns once the new daemon owns the Secret Service name.
  base::Result<void> restart_daemon();
  // Stops both and puts DBUS_SESSION_BUS_ADDRESS back. Safe to call more than once.
  void stop();

  const std::string& address() const { return address_; }

 private:
  std::string daemon_log() const;

  testing_support::TempDir root_;
  std::optional<base::Process> session_;
  std::string address_;
  std::optional<std::string> saved_address_;
  bool replaced_address_ = false;
  _GDBusConnection* bus_ = nullptr;
};

}  // namespace testing_support
