#pragma once
// KeePassXC (Debian's 2.7.4) with its Secret Service integration on, on a private D-Bus session
// bus of one test process: a fresh database whose root group is exposed to the Secret Service,
// opened with its password, the program on Qt's offscreen platform. HOME, the XDG folders and the
// bus's socket are in a temporary folder of this object. The bus activates nothing: without
// KeePassXC running no Secret Service is there at all.
//
// While started, DBUS_SESSION_BUS_ADDRESS of this process names the private bus.
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/result.hpp"
#include "testing/temp_dir.hpp"

struct _GDBusConnection;

namespace testing_support {

class PrivateKeePassXC {
 public:
  PrivateKeePassXC() = default;
  ~PrivateKeePassXC() { stop(); }
  PrivateKeePassXC(const PrivateKeePassXC&) = delete;
  PrivateKeePassXC& operator=(const PrivateKeePassXC&) = delete;

  // The first program it needs that is not on PATH, if any.
  static std::optional<std::string> missing_program();

  // Starts the bus; with `keepassxc` also the program, and waits until it owns the Secret Service.
  // `unlock_before_search` is KeePassXC's setting of that name (its default on): a search while
  // the database is locked opens its unlock dialog and waits for it; off, it finds nothing.
  base::Result<void> start(bool keepassxc = true, bool unlock_before_search = false);
  // Starts the program on a bus started without it, or stopped.
  base::Result<void> start_keepassxc();
  // Stops the program (its database saved), the bus staying.
  base::Result<void> stop_keepassxc();
  // Locks the database, as the user locking KeePassXC does.
  base::Result<void> lock();
  // Stops the program and the bus and puts DBUS_SESSION_BUS_ADDRESS back. Safe to call twice.
  void stop();

 private:
  std::string log() const;
  base::Result<void> wait_for_service();

  testing_support::TempDir root_;
  std::optional<base::Process> session_;
  std::string address_;
  std::optional<std::string> saved_address_;
  bool replaced_address_ = false;
  _GDBusConnection* bus_ = nullptr;
};

}  // namespace testing_support
