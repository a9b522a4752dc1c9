// What the harness frame tests on the stand-in core share: the stand-in's answer of a harness run and
// a temporary home, so a frame that looks for files under the home never sees the real user's.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/scoped_env.hpp"

namespace kivo_test {

// The stand-in core's answer of glue_run_harness_command: what the program printed and its exit status.
inline std::string runAnswer(const std::string& out, const std::string& err, int status) {
  return nlohmann::json{{"stdout", out}, {"stderr", err}, {"exit_status", status}}.dump();
}

// The events a streamed command sends, one JSON object a line, as the stand-in's
// glue_harness_command_start delivers them: each piece of `pieces` as output, then the exit event
// with the whole output.
inline std::string commandEvents(const std::vector<std::string>& pieces, const std::string& err, int status,
                                 bool cancelled = false) {
  std::string lines, out;
  for (const auto& piece : pieces) {
    lines += nlohmann::json{{"type", "output"}, {"stream", "stdout"}, {"text", piece}}.dump() + "\n";
    out += piece;
  }
  lines += nlohmann::json{{"type", "exit"}, {"stdout", out}, {"stderr", err}, {"exit_status", status}, {"cancelled", cancelled}}.dump();
  return lines;
}

// HOME points at an empty temporary folder, and XDG_CONFIG_HOME at its ".config" (so the user
// defaults are the test's own too), while this lives; both are put back (or unset) afterwards.
class TemporaryHome {
 public:
  TemporaryHome() {
    env_.set("HOME", dir_.path().toUtf8().constData());
    env_.set("XDG_CONFIG_HOME", (dir_.path() + "/.config").toUtf8().constData());
  }

  QString path() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  testing_support::ScopedEnv env_;
};

}  // namespace kivo_test
