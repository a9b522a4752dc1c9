// Scanning the prompts folder (2,000 prompt files of 4 KB beside one 50 MB binary file) and the
// skills folder (500 skill folders), against a plain loop that reads the same files whole with
// std::ifstream and splits off the front matter, in the same run.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "Widgets/Roster/Prompts/PromptFiles.h"
#include "Widgets/Roster/Skills/SkillFolders.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  QTemporaryDir dir;
  fs::path root{dir.path().toStdString()};
  Fixture() {
    fs::create_directories(root / "prompts");
    const std::string filler(4096 - 64, 'x');
    for (int i = 0; i < 2000; ++i)
      std::ofstream(root / "prompts" / ("p" + std::to_string(i) + ".md"))
          << "---\nname: Prompt " << i << "\ndescription: number " << i << "\n---\n" << filler;
    std::string blob(50 * 1024 * 1024, 'a');
    blob[100] = '\xff';
    std::ofstream(root / "prompts" / "blob.bin", std::ios::binary) << blob;
    for (int i = 0; i < 500; ++i) {
      fs::create_directories(root / "skills" / ("s" + std::to_string(i)));
      std::ofstream(root / "skills" / ("s" + std::to_string(i)) / "SKILL.md")
          << "---\nname: Skill " << i << "\ndescription: number " << i << "\n---\nBody\n";
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Reads each file's lines up to the end of its front matter: a file that does not open with "---"
// is not read further.
size_t plainLoop(const fs::path& folder, bool skills) {
  size_t found = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path file = skills ? entry.path() / "SKILL.md" : entry.path();
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "---") continue;
    while (std::getline(in, line))
      if (line == "---") {
        ++found;
        break;
      }
  }
  return found;
}

void BM_ScanPrompts(benchmark::State& state) {
  const QString root = QString::fromStdString(fixture().root.string());
  if (kivo::prompts::scanPrompts(root).entries.size() != plainLoop(fixture().root / "prompts", false))
    state.SkipWithError("the scan and the plain loop found different prompts");
  for (auto _ : state) benchmark::DoNotOptimize(kivo::prompts::scanPrompts(root).entries.size());
}
void BM_PlainLoopPrompts(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plainLoop(fixture().root / "prompts", false));
}
void BM_ScanSkills(benchmark::State& state) {
  const QString root = QString::fromStdString(fixture().root.string());
  if (kivo::skills_view::scanSkills(root).entries.size() != plainLoop(fixture().root / "skills", true))
    state.SkipWithError("the scan and the plain loop found different skills");
  for (auto _ : state) benchmark::DoNotOptimize(kivo::skills_view::scanSkills(root).entries.size());
}
void BM_PlainLoopSkills(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plainLoop(fixture().root / "skills", true));
}

BENCHMARK(BM_ScanPrompts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopPrompts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSkills)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoopSkills)->Unit(benchmark::kMillisecond);

}  // namespace
