// What the harness frame tests on the stand-in core share: the stand-in's answer of a harness run and
// a temporary home, so a frame that looks for files under the home never sees the real user's.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <string>

namespace kivo_test {

// The stand-in core's answer of glue_run_harness_command: what the program printed and its exit status.
inline std::string runAnswer(const std::string& out, const std::string& err, int status) {
  return nlohmann::json{{"stdout", out}, {"stderr", err}, {"exit_status", status}}.dump();
}

// HOME points at an empty temporary folder, and XDG_CONFIG_HOME at its ".config" (so the user
// defaults are the test's own too), while this lives; both are put back (or unset) afterwards.
class TemporaryHome {
 public:
  TemporaryHome() : home_("HOME", dir_.path()), config_("XDG_CONFIG_HOME", dir_.path() + "/.config") {}

  QString path() const { return dir_.path(); }

 private:
  class Variable {
   public:
    Variable(const char* name, const QString& value)
        : name_(name), wasSet_(qEnvironmentVariableIsSet(name)), saved_(qgetenv(name)) {
      qputenv(name_, value.toUtf8());
    }
    ~Variable() {
      if (wasSet_) {
        qputenv(name_, saved_);
      } else {
        qunsetenv(name_);
      }
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

   private:
    const char* name_;
    bool wasSet_;
    QByteArray saved_;
  };

  QTemporaryDir dir_;
  Variable home_;
  Variable config_;
};

}  // namespace kivo_test
