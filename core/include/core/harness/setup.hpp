#pragma once
// Installs the Claude Code hooks through which sessions started outside the application announce
// themselves: two scripts in the data root's hooks folder, writing into its events folder,
// registered for "SessionStart" and "SessionEnd" in ~/.claude/settings.json. Other harnesses have
// no installer yet.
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
  // Claude Code's settings below the user's home directory ("Home directory not found" without
  // one); the scripts and event files below `data_root`.
  static HvExpected<ClaudeCodeSetup> create(const std::filesystem::path& data_root);
  ClaudeCodeSetup(const std::filesystem::path& home, const std::filesystem::path& data_root);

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

HvExpected<void> configure_harness(HarnessId h, const std::filesystem::path& data_root);
HvExpected<void> unconfigure_harness(HarnessId h, const std::filesystem::path& data_root);
bool is_harness_configured(HarnessId h, const std::filesystem::path& data_root);

}  // namespace kivo::harness::setup
