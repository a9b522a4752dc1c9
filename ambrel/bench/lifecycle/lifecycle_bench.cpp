// The hot paths of the local engine client's bookkeeping, each against its plain baseline:
//   - ensure_loaded of a READY model (the start of every request), 1 and 16 threads, against a
//     mutex-guarded map lookup returning the same record;
//   - a lease joining a running engine plus its release, against a bare open-flock-close cycle on
//     the same lock file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_map>

#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/engine/lifecycle.hpp"
#include "ambrel/engine/multiprocess.hpp"
#include "ambrel/model/registry.hpp"
#include "base/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ambrel::model::ModelInfo;

struct ReadyModel {
  testing_support::TempDir dir;
  std::shared_ptr<ambrel::model::ModelRegistry> registry;
  std::string id;
  std::mutex mu;
  std::unordered_map<std::string, ModelInfo> baseline;

  ReadyModel() {
    fs::create_directories(dir / "Model");
    std::ofstream(dir / "Model/config.json") << R"({"model_type":"llama"})";
    id = (dir / "Model").string();
    registry = *ambrel::model::ModelRegistry::create({.hub = {.cache_dir = dir / "hub"}});
    (void)registry->ensure_loaded(id);  // no engine: FAILED, with its info built
    registry->handle_model_loaded({{"model_id", "Model"}});
    auto info = registry->ensure_loaded(id);
    if (!info || info->canonical_id != "Model") std::abort();
    baseline.emplace(id, *info);
  }
};

ReadyModel& ready() {
  static ReadyModel r;
  return r;
}

void BM_EnsureLoadedReady(benchmark::State& state) {
  auto& r = ready();
  for (auto _ : state) {
    auto info = r.registry->ensure_loaded(r.id);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_EnsureLoadedReady)->Threads(1)->Threads(16)->UseRealTime();

void BM_MutexMapLookup(benchmark::State& state) {
  auto& r = ready();
  // Same result as the registry's, checked once.
  if (state.thread_index() == 0) {
    std::lock_guard lk(r.mu);
    auto a = r.registry->ensure_loaded(r.id);
    const ModelInfo& b = r.baseline.at(r.id);
    if (!a || a->model_path != b.model_path || a->formatter != b.formatter) state.SkipWithError("results differ");
  }
  for (auto _ : state) {
    std::optional<ModelInfo> info;
    {
      std::lock_guard lk(r.mu);
      auto it = r.baseline.find(r.id);
      if (it != r.baseline.end()) info = it->second;
    }
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_MutexMapLookup)->Threads(1)->Threads(16)->UseRealTime();

// A running fake engine recorded in the state folder and listed as a holder, so that leases join
// it and releases leave it running.
struct RunningEngine {
  testing_support::TempDir dir;
  base::Process engine;
  ambrel::engine::lifecycle::EnginePaths paths;

  RunningEngine() {
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "testing/programs/fake_engine";
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("QEB_LOCAL_BUILD", build.c_str(), 1);
    paths = ambrel::engine::lifecycle::EnginePaths::in(dir / "cache/com.vantorel");
    (void)ambrel::ipc::ensure_private_dir(paths.base_dir / "ipc");
    base::ProcessOptions o;
    o.argv = {(build / "bin/vantorel_inference_engine").string()};
    o.env_set = {{"AMBREL_IPC_ROOT", (paths.base_dir / "ipc").string()}};
    o.stdout_mode = base::Stdio::Null;
    engine = std::move(*base::Process::spawn(o));
    const auto pid = static_cast<uint32_t>(engine.pid());
    // Wait until /proc shows the engine's own executable (not the parent's, before exec).
    for (int i = 0; i < 500 && !ambrel::engine::multiprocess::pid_is_engine(pid); ++i) ::usleep(2000);
    (void)ambrel::engine::multiprocess::write_pid_file(paths.pid_file, pid);
    (void)ambrel::engine::multiprocess::write_ref_pids(paths.refs_file, {pid});
  }
};

void BM_LeaseAndClose(benchmark::State& state) {
  RunningEngine run;
  for (auto _ : state) {
    auto e = ambrel::engine::lifecycle::InferenceEngine::create();
    if (!e || !e->acquire_lease() || e->spawned_pid() != 0 || !e->close()) {
      state.SkipWithError("lease failed");
      break;
    }
  }
  if (ambrel::engine::multiprocess::read_ref_pids(run.paths.refs_file).size() != 1) state.SkipWithError("refs differ");
}
BENCHMARK(BM_LeaseAndClose);

void BM_BareFlockCycle(benchmark::State& state) {
  testing_support::TempDir dir;
  const fs::path lock = dir / "engine.lock";
  for (auto _ : state) {
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::flock(fd, LOCK_EX | LOCK_NB);
    ::close(fd);
  }
}
BENCHMARK(BM_BareFlockCycle);

}  // namespace
