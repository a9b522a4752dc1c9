/*
 * Drives the start of a data root: laying out its folders, reading or creating config.json, and
 * taking core.lock. Most tests build a root in a temporary folder, often with something wrong in
 * it, and compare the error text, so a change of wording fails here. In a fresh root the folders
 * are made before load_or_create_config writes its file there, and is_first_run is false once
 * config.json exists. Two tests leave the disk out: they feed text to parse_config and follow a
 * config through its compact, pretty and JSON forms.
 */
#include "core/config/config.hpp"

#include <fcntl.h>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/wait.hpp"

namespace core_common_test {

namespace fs = std::filesystem;
using namespace kivo::config;
using testing_support::TempDir;

TEST(DataRoot, EmptyRootBecomesFullLayoutAndSecondStartChangesNothing) {
  TempDir tmp;
  const fs::path root = tmp / "Kivo";
  EXPECT_TRUE(is_first_run(root));
  ASSERT_TRUE(ensure_directory_structure(root));
  auto cfg = load_or_create_config(root);
  ASSERT_TRUE(cfg) << cfg.error().to_string();
  EXPECT_FALSE(is_first_run(root));
  for (auto dir : kLayoutDirs) EXPECT_TRUE(fs::is_directory(root / dir)) << dir;

  const std::string text = *base::read_file(root / "config.json");
  // ordered_json keeps the order of the text; plain json would sort the keys and hide a change of
  // order.
  auto j = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "created_at", "sync", "snapshots", "finder_sidebar", "timezone"}));
  std::vector<std::string> sync_keys;
  for (auto& [k, v] : j["sync"].items()) sync_keys.push_back(k);
  EXPECT_EQ(sync_keys, (std::vector<std::string>{"enabled", "base_url", "encrypted"}));
  EXPECT_EQ(cfg->device_id.size(), 36u);
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.find("\n  \"sync\": {\n    \"enabled\": false,"), std::string::npos) << text;

  // Equal text does not prove that nothing was written. A rewrite changes the modification time,
  // and one that goes through a temporary file and a rename gives the name another inode, so both
  // are compared.
  struct stat before {};
  ::stat((root / "config.json").c_str(), &before);
  ASSERT_TRUE(ensure_directory_structure(root));
  auto again = load_or_create_config(root);
  ASSERT_TRUE(again);
  // Equal configs mean that device_id and created_at were read back, not made anew.
  EXPECT_EQ(*again, *cfg);
  EXPECT_EQ(*base::read_file(root / "config.json"), text);
  struct stat after {};
  ::stat((root / "config.json").c_str(), &after);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(ConfigFile, ReadingTable) {
  const std::string head = R"("device_id":"d","created_at":"c")";
  // An unknown key is skipped, and sync may lack base_url but not enabled. retention_count is a
  // u32: -1 and 4294967296, one above the largest, are both refused.
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Columns count from 1, and head is 32 characters long. A missing field is reported at the brace
  // that closes its object: {"created_at":"c"} has 18 characters, hence column 18. A bad value is
  // reported at its last character and a repeated key at the end of the key: brace, head, comma
  // and the 11 characters of "device_id" make 45. After a full object of 34 characters and a
  // space, the second { is column 36.
  const Case cases[] = {
      {"{" + head + "}", ""},
      {"{" + head + R"(,"sync":{"enabled":true,"encrypted":false},"timezone":null,"later":{"x":1}})", ""},
      {R"({"created_at":"c"})", "missing field `device_id` at line 1 column 18"},
      {"{" + head + R"(,"sync":{"encrypted":false}})", "missing field `enabled` at line 1 column 60"},
      {"{" + head + R"(,"snapshots":{"auto_create":true}})", "missing field `retention_count` at line 1 column 66"},
      {"{" + head + R"(,"snapshots":{"auto_create":true,"retention_count":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 86"},
      {"{" + head + R"(,"snapshots":{"auto_create":true,"retention_count":4294967296}})", "invalid value: integer `4294967296`, expected u32 at line 1 column 94"},
      {"{" + head + R"(,"finder_sidebar":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 56"},
      {"{" + head + R"(,"device_id":"e"})", "duplicate field `device_id` at line 1 column 45"},
      {"{" + head + R"(,"sync":[true]})", "invalid length 5, expected struct SyncConfig with 9 elements at line 1 column 47"},
      {"{" + head + R"(,"harness_agents":{"zeroclaw":"ada"}})", ""},
      {"{" + head + R"(,"harness_agents":{"zeroclaw":1}})", "invalid type: integer `1`, expected a string at line 1 column 64"},
      {"not json", "expected ident at line 1 column 2"},
      {"{" + head + "} {}", "trailing characters at line 1 column 36"},
  };
  for (const auto& c : cases) {
    auto r = parse_config(c.text);
    if (c.error.empty()) {
      // gtest evaluates the streamed text on failure alone, so error() is not called on a good
      // result, where it would be undefined.
      EXPECT_TRUE(r) << c.text << ": " << r.error().to_string();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().to_string(), c.error) << c.text;
    }
  }
}

TEST(ConfigFile, DefaultsNullsAndRoundTrip) {
  auto minimal = parse_config(R"({"device_id":"d","created_at":"c"})");
  ASSERT_TRUE(minimal);
  EXPECT_FALSE(minimal->sync.enabled);
  EXPECT_EQ(minimal->sync.base_url, default_sync_base_url());
  EXPECT_FALSE(minimal->sync.anon_key);
  EXPECT_TRUE(minimal->snapshots.auto_create);
  EXPECT_EQ(minimal->snapshots.retention_count, 30u);
  EXPECT_FALSE(minimal->finder_sidebar);
  EXPECT_FALSE(minimal->timezone);
  // An unset anon_key is left out of the text, while an unset timezone is written as null.
  EXPECT_EQ(minimal->to_compact(),
            R"({"device_id":"d","created_at":"c","sync":{"enabled":false,"base_url":")" + default_sync_base_url() +
                R"(","encrypted":false},"snapshots":{"auto_create":true,"retention_count":30},"finder_sidebar":false,"timezone":null})");

  // provider is null and counts as unset, "unknown" is dropped, and snapshots is absent and comes
  // back with its defaults, so the output below differs from this input.
  auto full = parse_config(
      R"({"device_id":"d","created_at":"c","sync":{"enabled":true,"base_url":"https://b","anon_key":"k","provider":null,"encrypted":true,"last_sync":"t"},"timezone":"Europe/Paris","unknown":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->sync.anon_key, "k");
  EXPECT_FALSE(full->sync.provider);
  EXPECT_EQ(full->to_compact(),
            R"({"device_id":"d","created_at":"c","sync":{"enabled":true,"base_url":"https://b","anon_key":"k","encrypted":true,"last_sync":"t"},"snapshots":{"auto_create":true,"retention_count":30},"finder_sidebar":false,"timezone":"Europe/Paris"})");
  auto back = config_from_json(full->to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *full);

  // The agent chosen for a harness is written only while there is one.
  full->harness_agents["zeroclaw"] = "ada";
  EXPECT_NE(full->to_compact().find(R"("harness_agents":{"zeroclaw":"ada"})"), std::string::npos);
  auto chosen = parse_config(full->to_pretty());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->harness_agents, (std::map<std::string, std::string>{{"zeroclaw", "ada"}}));
}

TEST(ConfigFile, UnreadableFileFailsAndIsNeverReplaced) {
  TempDir tmp;
  ASSERT_TRUE(ensure_directory_structure(tmp.path()));
  const std::string broken = R"({"device_id": 5})";
  // Well-formed JSON with a wrong type; the 5 is the 15th character. A fresh config written over
  // it would lose what the user had, so the bytes must be the same afterwards.
  ASSERT_TRUE(base::write_file_atomic(tmp / "config.json", broken));
  auto r = load_or_create_config(tmp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to parse config.json: invalid type: integer `5`, expected a string at line 1 column 15");
  EXPECT_EQ(*base::read_file(tmp / "config.json"), broken);

  // The byte 0xFF occurs in no valid UTF-8. The encoding is checked before the JSON, so this is a
  // failure to read, not to parse.
  ASSERT_TRUE(base::write_file_atomic(tmp / "config.json", "{\"device_id\":\"\xff\"}"));
  auto bad_utf8 = load_or_create_config(tmp.path());
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().to_string(), "Failed to read config.json: stream did not contain valid UTF-8");
}

TEST(DataRoot, UncreatableFoldersNameTheFailure) {
  TempDir tmp;
  ASSERT_TRUE(base::write_file_atomic(tmp / "file", "x"));
  // A regular file stands where a parent folder is needed, so the root itself cannot be made;
  // error 20 is ENOTDIR on Linux.
  auto r = ensure_directory_structure(tmp / "file" / "root");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Failed to create data directory: Not a directory (os error 20)");
  fs::create_directories(tmp / "root");
  // Now the root exists and a file has the name of one of its folders, so the message names that
  // folder.
  ASSERT_TRUE(base::write_file_atomic(tmp / "root" / "graph", "x"));
  auto g = ensure_directory_structure(tmp / "root");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().to_string(), "Failed to create graph: Not a directory (os error 20)");
}

// Another process of the user's holds core.lock, while the file names a third, live, process (the
// number a core wrote long ago, given to another since). A shared lock and a lock through a
// descriptor open only for reading are no core: the start waits a moment, then names the lock's
// own process as what it is. A lock through a descriptor open for writing is a core's, named at
// once. The number in the file is never named, and the root is held once the holder has gone.
TEST(DataRoot, TheHolderOfCoreLockIsNamedByTheKernelAsWhatItIs) {
  TempDir tmp;
  base::ProcessOptions idle;
  idle.argv = {"/bin/sleep", "600"};
  // Kept running through all the cases, so that its number in core.lock belongs to a live process
  // and cannot be dismissed as dead.
  auto stale = base::Process::spawn(idle);
  ASSERT_TRUE(stale) << stale.error().message;
  struct Case {
    const char* name;
    std::vector<std::string> argv;  // {file} is core.lock's path
    std::string said;               // {pid} is the holder's, {file} core.lock's path
  };
  // flock keeps running while its command sleeps, so the holder to be named is flock and not
  // sleep. The python row opens with r+, which allows writing, takes the lock and then waits on
  // standard input.
  const Case cases[] = {
      {"shared", {"/usr/bin/flock", "-s", "{file}", "/bin/sleep", "600"},
       "is held by process {pid} (flock), which runs no Kivo core: it holds a shared lock on {file}; end that process"},
      {"read-only", {"/usr/bin/flock", "-x", "{file}", "/bin/sleep", "600"},
       "is held by process {pid} (flock), which runs no Kivo core: it holds a lock on {file} through a descriptor open only for reading"},
      {"core", {"/usr/bin/python3", "-c", "import fcntl, sys\nf = open(sys.argv[1], 'r+')\nfcntl.flock(f, fcntl.LOCK_EX)\nsys.stdin.read()", "{file}"},
       "is in use by process {pid} (python3), which runs a Kivo core on it"},
  };
  // Replaces {file} wherever it occurs, searching from the start again each time, so the path must
  // not contain {file} itself or the loop would not end. {pid} is replaced once.
  const auto fill = [](std::string text, const std::string& file, pid_t pid) {
    for (auto at = text.find("{file}"); at != std::string::npos; at = text.find("{file}")) text.replace(at, 6, file);
    if (auto at = text.find("{pid}"); at != std::string::npos) text.replace(at, 5, std::to_string(pid));
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = tmp / c.name;
    fs::create_directories(root);
    const std::string file = (root / kCoreLockName).string();
    ASSERT_TRUE(base::write_file_atomic(root / kCoreLockName, std::to_string(stale->pid())));
    base::ProcessOptions o;
    for (const auto& a : c.argv) o.argv.push_back(fill(a, file, 0));
    // The pipe is left open and unwritten, so python's read blocks and the lock is kept until the
    // kill.
    o.stdin_mode = base::Stdio::Pipe;
    auto holder = base::Process::spawn(o);
    ASSERT_TRUE(holder) << holder.error().message;
    // Opens the file anew, because flock sets separate opens against each other. An exclusive
    // request fails against a shared lock too, so one probe serves all three cases. If it does get
    // the lock, closing the descriptor gives it back.
    const auto locked = [&] {
      base::UniqueFd probe(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      return probe && ::flock(probe.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    };
    // Without the wait, hold_data_root could take the lock before the holder does.
    ASSERT_TRUE(testing_support::eventually(locked, std::chrono::seconds(30)));
    auto held = hold_data_root(root);
    ASSERT_FALSE(held);
    const std::string text = held.error().to_string();
    EXPECT_NE(text.find(fmt::format("The data root {} ", root.string())), std::string::npos) << text;
    EXPECT_NE(text.find(fill(c.said, file, holder->pid())), std::string::npos) << text;
    EXPECT_EQ(text.find(fmt::format("process {}", stale->pid())), std::string::npos) << text;
    holder->kill();
    auto again = hold_data_root(root);
    ASSERT_TRUE(again) << again.error().to_string();
    // Taking the root puts this process's number in place of the stale one.
    EXPECT_EQ(*base::read_file(root / kCoreLockName), std::to_string(::getpid()));
  }
}

// config.json must be a regular file of bounded size: a FIFO would block the read forever and a
// device like /dev/zero would never end. Each is refused with a clear error and left in place.
TEST(ConfigFile, OnlyBoundedRegularFilesAreRead) {
  TempDir tmp;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
  };
  // The device is reached through a symlink, so the check must look at the target. The large file
  // is 2002 bytes against the limit of 1000 passed below, and size is judged before content:
  // parsed, its {} would fail for the missing device_id instead.
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Failed to read config.json: not a regular file"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Failed to read config.json: not a regular file"},
      {"large", [](const fs::path& p) { ASSERT_TRUE(base::write_file_atomic(p, std::string(2000, ' ') + "{}")); },
       "Failed to read config.json: file is larger than 1000 bytes"},
  };
  for (const auto& c : cases) {
    const fs::path root = tmp / c.name;
    fs::create_directories(root);
    c.make(root / "config.json");
    auto r = load_or_create_config(root, 1000);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    // Something named config.json is there, so the root must not pass for a new one, even though
    // the file was refused.
    EXPECT_FALSE(is_first_run(root)) << c.name;
  }
}

}  // namespace core_common_test
