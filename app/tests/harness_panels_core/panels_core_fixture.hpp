#pragma once
// What the setup-frame tests on the real core share: the core on a temporary root and home (its
// registry at a stand-in backend, so a test can hand it harness definitions the way the registry
// does), frames that are waited for before the core closes, and fake programs (scripts that note
// their arguments and answer per argument list).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Attic/Sections/Harness/HarnessPanelFrames.h"
#include "Attic/Sections/Harness/HarnessSettingsController.h"
#include "Services/Glue/Core/RegistrySync.h"
#include "event_wait.hpp"
#include "roster_core_support.hpp"

namespace panels_core {

namespace fs = std::filesystem;
using kivo::harness::AuthCache;
using kivo::harness::HarnessSetupFrame;

// What a fake program prints and how it exits for one argument list.
struct Reply {
  std::string out;
  std::string err;
  int status = 0;
};

// A harness as the registry describes it: its transport, and where that transport listens.
struct RegistryHarness {
  std::string id;
  std::string transport;
  int port = 0;
  std::string protocol;  // the gateway token of a "gateway-api" harness
};

class PanelsCore : public roster_test::RegistryRoster {
 protected:
  void SetUp() override {
    RegistryRoster::SetUp();
    AuthCache::clear();
  }
  void TearDown() override {
    for (auto& f : frames_) EXPECT_TRUE(kivo_test::waitFor([&] { return f->pendingWork() == 0; }));
    frames_.clear();
    RegistryRoster::TearDown();
  }

  // A fake program `name` under the root: it notes each argument list it gets in "<program>.calls"
  // and answers from "<program>.<arguments joined by _>.{out,err,status}" (exit 0 without them).
  fs::path program(const std::string& name) {
    const fs::path path = core_.root() / "bin" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n"
                           "echo \"$*\" >> \"$0.calls\"\n"
                           "key=$(echo \"$*\" | tr ' ' _)\n"
                           "cat \"$0.$key.out\" 2>/dev/null\n"
                           "cat \"$0.$key.err\" >&2 2>/dev/null\n"
                           "exit $(cat \"$0.$key.status\" 2>/dev/null || echo 0)\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }
  static void answer(const fs::path& program, const std::string& arguments, const Reply& reply) {
    const std::string base = program.string() + "." + arguments;
    std::ofstream(base + ".out") << reply.out;
    std::ofstream(base + ".err") << reply.err;
    std::ofstream(base + ".status") << reply.status;
  }
  static std::string calls(const fs::path& program) {
    std::ifstream in(program.string() + ".calls");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // A frame the test keeps until the core closes, given the harness as a map.
  template <class F>
  F& frameFor(const QVariantMap& harness) {
    auto f = std::make_unique<F>();
    f->setHarness(harness);
    F& out = *f;
    frames_.push_back(std::move(f));
    return out;
  }
  template <class F>
  F& frame(const char* id, const fs::path& path) {
    F& f = frameFor<F>({{"id", id}, {"name", id}, {"binaryName", id}});
    f.setPath(QString::fromStdString(path.string()));
    return f;
  }
  // A frame given the core's own definition of `id`, as the Harness section hands it over.
  template <class F>
  F& definedFrame(const std::string& id) {
    const auto all = kivo::GlueService::getAllHarnesses().value_or(std::vector<kivo::GlueService::HarnessDefinition>{});
    for (const auto& h : all)
      if (h.id == id) return frameFor<F>(kivo::harness::harnessMap(h));
    ADD_FAILURE() << "the core has no harness " << id;
    return frameFor<F>({{"id", QString::fromStdString(id)}});
  }
  static void settle(HarnessSetupFrame& f) {
    ASSERT_TRUE(kivo_test::waitFor([&] { return f.pendingWork() == 0; }));
  }

  // Hands the core these harnesses through a registry synchronisation, which also reloads its
  // connections (a record in "error" becomes "idle" again).
  void registerHarnesses(const std::vector<RegistryHarness>& list) {
    nlohmann::json harnesses = nlohmann::json::array(), transports = nlohmann::json::array();
    for (const RegistryHarness& h : list) {
      harnesses.push_back({{"id", h.id}, {"name", h.id}, {"binary_name", h.id}, {"transport", h.transport}});
      nlohmann::json t = {{"id", h.id}, {"host", "127.0.0.1"}, {"port", h.port}};
      if (!h.protocol.empty()) t["protocol"] = h.protocol;
      transports.push_back(t);
    }
    serve(nlohmann::json{{"harnesses", harnesses}, {"harness_transport_config", transports}}.dump());
    ASSERT_TRUE(kivo::GlueService::setSyncAnonKey("anon-key").value_or(false));
    const auto synced = kivo::GlueService::syncRegistry(std::nullopt);
    ASSERT_TRUE(synced.has_value()) << synced.error().text();
  }

  std::vector<std::unique_ptr<HarnessSetupFrame>> frames_;
};

}  // namespace panels_core
