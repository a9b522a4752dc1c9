// A stand-in for libFuzzer's driver where it is not available (g++ builds): runs every file of the
// corpus folder, then a bounded series of seeded mutations of them. The count and the time limit
// come from KIVO_FUZZ_RUNS (default 20000) and KIVO_FUZZ_SECONDS (default 20). A crash fails the run.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

long env_or(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

void run(const std::string& s) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> seeds;
  if (argc > 1 && std::filesystem::is_directory(argv[1])) {
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  if (seeds.empty()) seeds.emplace_back();
  for (const auto& s : seeds) run(s);

  const long runs = env_or("KIVO_FUZZ_RUNS", 20000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(env_or("KIVO_FUZZ_SECONDS", 20));
  std::mt19937_64 rng(0x6b69766f);
  long done = 0;
  for (; done < runs && std::chrono::steady_clock::now() < deadline; ++done) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < edits; ++k) {
      const size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
      switch (rng() % 6) {
        case 0: if (!s.empty() && pos < s.size()) s[pos] ^= static_cast<char>(1u << (rng() % 8)); break;
        case 1: s.insert(pos, 1, static_cast<char>(rng() % 256)); break;
        case 2: if (pos < s.size()) s.erase(pos, 1 + rng() % 4); break;
        case 3: { const auto& o = seeds[rng() % seeds.size()]; if (!o.empty()) { size_t a = rng() % o.size(); s.insert(pos, o.substr(a, 1 + rng() % 16)); } break; }
        case 4: s.insert(pos, std::string(1 + rng() % 64, "([{\"'*/-"[rng() % 8])); break;
        default: if (pos < s.size()) s.resize(pos); break;
      }
    }
    run(s);
  }
  std::printf("%zu seeds and %ld mutated inputs ran without a crash\n", seeds.size(), done);
  return 0;
}
