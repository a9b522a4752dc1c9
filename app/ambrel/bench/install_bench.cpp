// Installing an engine archive (default 256 MiB of incompressible engine; KIVO_INSTALL_BENCH_MIB sets
// the size, 1024 for a 1 GiB archive): the installer's streamed path (the file hashed piece by
// piece with base::Sha256, then base::install_archive_file) against `sha256sum` and GNU `tar -xzf` on
// the same file, in the same run. Each iteration runs in a child process so that its peak resident
// memory (counter peak_rss_MiB, the larger of the two tools for the baseline) is its own.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/staged_install.hpp"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path root = fs::temp_directory_path() / ("kivo-install-bench-" + std::to_string(::getpid()));
  fs::path archive = root / "engine.tar.gz";
  std::string digest;

  Fixture() {
    const char* mib_text = std::getenv("KIVO_INSTALL_BENCH_MIB");
    const size_t mib = mib_text ? std::strtoul(mib_text, nullptr, 10) : 256;
    fs::create_directories(root / "tree" / "bin");
    {
      std::mt19937_64 rng(7);
      base::UniqueFd out(::open((root / "tree" / "bin" / "vantorel_inference_engine").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755));
      std::string block(1 << 20, '\0');
      for (size_t i = 0; i < mib; ++i) {
        for (size_t j = 0; j < block.size(); j += 8) {
          const uint64_t r = rng();
          std::memcpy(block.data() + j, &r, 8);
        }
        if (::write(out.get(), block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
      }
    }
    const std::string cmd = "tar -czf '" + archive.string() + "' -C '" + (root / "tree").string() + "' bin";
    if (std::system(cmd.c_str()) != 0) std::abort();
    fs::remove_all(root / "tree");
    digest = base::sha256_hex(*base::read_file(archive));
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs `work` in a child and returns its peak resident set in MiB; aborts when the child fails.
template <class F>
double in_child(F&& work) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  int status = 0;
  struct rusage use {};
  if (::wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return static_cast<double>(use.ru_maxrss) / 1024.0;
}

bool run(const char* file, std::vector<const char*> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    args.insert(args.begin(), file);
    args.push_back(nullptr);
    ::execvp(file, const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StreamedDigestAndInstall(benchmark::State& state) {
  Fixture& f = fixture();
  double peak = 0;
  for (auto _ : state) {
    const fs::path home = f.root / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    peak = std::max(peak, in_child([&] {
      base::Sha256 sha;
      base::UniqueFd in(::open(f.archive.c_str(), O_RDONLY));
      std::string buf(1 << 20, '\0');
      for (ssize_t n; (n = ::read(in.get(), buf.data(), buf.size())) > 0;) sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (sha.finish_hex() != f.digest) return false;
      base::InstallPlan plan;
      plan.required_file = "bin/vantorel_inference_engine";
      plan.version = "1";
      return base::install_archive_file(home, f.archive, plan).has_value();
    }));
  }
  state.counters["peak_rss_MiB"] = peak;
  state.counters["archive_MiB"] = static_cast<double>(fs::file_size(f.archive)) / (1 << 20);
}

void BM_Sha256sumAndGnuTar(benchmark::State& state) {
  Fixture& f = fixture();
  double peak = 0;
  for (auto _ : state) {
    const fs::path home = f.root / "home";
    fs::remove_all(home);
    fs::create_directories(home);
    peak = std::max(peak, in_child([&] { return run("sha256sum", {f.archive.c_str()}); }));
    peak = std::max(peak, in_child([&] { return run("tar", {"-xzf", f.archive.c_str(), "-C", home.c_str()}); }));
  }
  state.counters["peak_rss_MiB"] = peak;
}

}  // namespace

BENCHMARK(BM_StreamedDigestAndInstall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Sha256sumAndGnuTar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
