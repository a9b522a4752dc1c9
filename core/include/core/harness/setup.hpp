#pragma once
// Installs the Claude Code hooks through which sessions started outside the application announce
// themselves: two scripts in ~/Kivo/hooks, registered for "SessionStart" and "SessionEnd" in
// ~/.claude/settings.json. Other harnesses have no installer yet.
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/harness/discovery.hpp"

namespace kivo::harness::setup {

class HarnessSetup {
 public:
  virtual ~HarnessSetup() = default;
  virtual HvExpected<void> configure() const = 0;
  virtual HvExpected<void> unconfigure() const = 0;
  virtual bool is_configured() const = 0;
};

class ClaudeCodeSetup final : public HarnessSetup {
 public:
  // Paths below the user's home directory; "Home directory not found" without one.
  static HvExpected<ClaudeCodeSetup> create();
  // Paths below `home`.
  explicit ClaudeCodeSetup(const std::filesystem::path& home);

  HvExpected<void> configure() const override;
  HvExpected<void> unconfigure() const override;
  bool is_configured() const override;

  const std::filesystem::path& settings_path() const { return settings_path_; }
  const std::filesystem::path& hooks_dir() const { return hooks_dir_; }
  const std::filesystem::path& events_dir() const { return events_dir_; }

 private:
  std::filesystem::path settings_path_, hooks_dir_, events_dir_;
};

// The scripts' text for an events folder.
std::string session_start_script(const std::filesystem::path& events_dir);
std::string session_stop_script(const std::filesystem::path& events_dir);

HvExpected<void> configure_harness(HarnessId h);
HvExpected<void> unconfigure_harness(HarnessId h);
bool is_harness_configured(HarnessId h);

}  // namespace kivo::harness::setup
