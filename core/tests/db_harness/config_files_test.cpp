/*
 * Exercises reading, setting and unsetting single dotted keys in harness configuration files, with
 * real files on disk as evidence. Tests store a row through add_harness() and then name the
 * harness by id, so the path and format come from that row. flat() shows what
 * read_harness_config() makes of the file, while read() compares the raw bytes, so meaning and
 * layout are checked apart. Further tests cover which paths are accepted, how environment
 * variables move or widen them, and two processes writing at once.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/db/harness/config_files.hpp"
#include "fixture.hpp"

namespace core_db_harness_test {

using namespace kivo;
using namespace kivo::db::harness;
namespace fs = std::filesystem;

namespace {

class ConfigFiles : public harness_test::HarnessDb {
 protected:
  // SetUp() points HOME at home_, so a stored "~/x" and home() / "x" name the same file.
  fs::path home() const { return home_.path(); }
  // Renders the flat map as one compact JSON string, so a whole configuration fits in one
  // comparison. Json keeps insertion order; the sorted keys in the expected strings come from
  // walking the map. A failure becomes text starting with "error: ", which lets the same helper
  // check failing reads.
  std::string flat(const std::string& id) {
    auto r = read_harness_config(db(), id);
    if (!r) return "error: " + r.error().to_string();
    Json j = Json::object();
    for (const auto& [k, v] : *r) j[k] = v;
    return j.dump();
  }
};

}  // namespace

// Each step edits the file in place; the other lines stay as they were, byte for byte.
TEST_F(ConfigFiles, JsonSetUnsetFlattenKeepsTheRest) {
  // The format stands in capitals here and in lower case in other rows: both are accepted.
  add_harness("h", "~/.h/settings.json", "JSON");
  const fs::path file = home() / ".h/settings.json";
  put(file,
      "{\n  \"theme\": \"dark\",\n  \"model\": {\n    \"name\": \"a\",\n    \"limits\": [\n      1,\n      2\n    ]\n  },\n"
      "  \"z\": 0.1\n}\n");
  struct Step {
    const char* op;  // "set" or "unset"
    const char* key;
    // JSON text, so a string carries its own quotes; null for "unset", which takes no value.
    const char* value;
    const char* file_after;
    const char* flat_after;
  };
  // The steps share one file, so each file_after is the input of the next step, and a step added
  // in the middle changes the expectations after it. Setting tools.web.enabled creates both
  // missing parents behind "z", which gains a comma. Setting theme to null stores a null and does
  // not remove the key. Unsetting tools.web.enabled leaves an empty "web" object, which has no
  // entry in the flat view, and unsetting the absent nothing.here succeeds with the same bytes.
  const Step steps[] = {
      {"set", "model.name", R"("b")",
       "{\n  \"theme\": \"dark\",\n  \"model\": {\n    \"name\": \"b\",\n    \"limits\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 0.1\n}\n",
       R"({"model.limits":[1,2],"model.name":"b","theme":"dark","z":0.1})"},
      {"set", "tools.web.enabled", "true",
       "{\n  \"theme\": \"dark\",\n  \"model\": {\n    \"name\": \"b\",\n    \"limits\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 0.1,\n"
       "  \"tools\": {\n    \"web\": {\n      \"enabled\": true\n    }\n  }\n}\n",
       R"({"model.limits":[1,2],"model.name":"b","theme":"dark","tools.web.enabled":true,"z":0.1})"},
      {"set", "theme", "null",
       "{\n  \"theme\": null,\n  \"model\": {\n    \"name\": \"b\",\n    \"limits\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 0.1,\n"
       "  \"tools\": {\n    \"web\": {\n      \"enabled\": true\n    }\n  }\n}\n",
       R"({"model.limits":[1,2],"model.name":"b","theme":null,"tools.web.enabled":true,"z":0.1})"},
      {"unset", "tools.web.enabled", nullptr,
       "{\n  \"theme\": null,\n  \"model\": {\n    \"name\": \"b\",\n    \"limits\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 0.1,\n"
       "  \"tools\": {\n    \"web\": {}\n  }\n}\n",
       R"({"model.limits":[1,2],"model.name":"b","theme":null,"z":0.1})"},
      {"unset", "nothing.here", nullptr,
       "{\n  \"theme\": null,\n  \"model\": {\n    \"name\": \"b\",\n    \"limits\": [\n      1,\n      2\n    ]\n  },\n  \"z\": 0.1,\n"
       "  \"tools\": {\n    \"web\": {}\n  }\n}\n",
       R"({"model.limits":[1,2],"model.name":"b","theme":null,"z":0.1})"},
  };
  for (const auto& s : steps) {
    auto r = std::string(s.op) == "set" ? write_harness_config_setting(db(), "h", s.key, s.value) : unset_harness_config_setting(db(), "h", s.key);
    ASSERT_TRUE(r) << s.op << " " << s.key << ": " << r.error().to_string();
    // Checks the bytes first, then reads the file again through the row, so a layout slip and a
    // parsing slip show up as separate failures.
    EXPECT_EQ(read(file), s.file_after) << s.op << " " << s.key;
    EXPECT_EQ(flat("h"), s.flat_after) << s.op << " " << s.key;
  }
}

// Runs the same kind of step table over TOML, where the untouched lines hold forms a plain
// re-serialisation could alter: a hexadecimal number, single quotes and a padded array.
TEST_F(ConfigFiles, TomlSetUnsetFlattenKeepsTheRest) {
  add_harness("h", "~/.h/config.toml", "toml");
  const fs::path file = home() / ".h/config.toml";
  put(file, "approval = 'never'\nmodel = 'a'\n\n[profiles.fast]\neffort = 'low'\nlimit = 0x10\n\n[sandbox]\nwritable = [ '/tmp', '/work' ]\n");
  struct Step {
    const char* op;
    const char* key;
    const char* value;
    const char* file_after;
    const char* flat_after;
  };
  // The value arrives as JSON "b" and is written as TOML 'b'. The new retries line goes at the end
  // of [profiles.fast], before the blank line and [sandbox], since any later place would put it in
  // another table. 0x10 stays as written in the file while the flat view gives 16. Unsetting
  // effort takes out its whole line.
  const Step steps[] = {
      {"set", "model", R"("b")",
       "approval = 'never'\nmodel = 'b'\n\n[profiles.fast]\neffort = 'low'\nlimit = 0x10\n\n[sandbox]\nwritable = [ '/tmp', '/work' ]\n",
       R"({"approval":"never","model":"b","profiles.fast.effort":"low","profiles.fast.limit":16,"sandbox.writable":["/tmp","/work"]})"},
      {"set", "profiles.fast.retries", "3",
       "approval = 'never'\nmodel = 'b'\n\n[profiles.fast]\neffort = 'low'\nlimit = 0x10\nretries = 3\n\n[sandbox]\nwritable = [ '/tmp', '/work' ]\n",
       R"({"approval":"never","model":"b","profiles.fast.effort":"low","profiles.fast.limit":16,"profiles.fast.retries":3,"sandbox.writable":["/tmp","/work"]})"},
      {"unset", "profiles.fast.effort", nullptr,
       "approval = 'never'\nmodel = 'b'\n\n[profiles.fast]\nlimit = 0x10\nretries = 3\n\n[sandbox]\nwritable = [ '/tmp', '/work' ]\n",
       R"({"approval":"never","model":"b","profiles.fast.limit":16,"profiles.fast.retries":3,"sandbox.writable":["/tmp","/work"]})"},
  };
  for (const auto& s : steps) {
    auto r = std::string(s.op) == "set" ? write_harness_config_setting(db(), "h", s.key, s.value) : unset_harness_config_setting(db(), "h", s.key);
    ASSERT_TRUE(r) << s.op << " " << s.key << ": " << r.error().to_string();
    EXPECT_EQ(read(file), s.file_after) << s.op << " " << s.key;
    EXPECT_EQ(flat("h"), s.flat_after) << s.op << " " << s.key;
  }
}

TEST_F(ConfigFiles, MissingFileReadsEmptyAndIsCreatedWithItsFolders) {
  // Neither .h nor deeper exists yet: the read must cope with that, and the write must create
  // both.
  add_harness("h", "~/.h/deeper/settings.json", "json");
  EXPECT_EQ(flat("h"), "{}");
  ASSERT_TRUE(write_harness_config_setting(db(), "h", "model.name", R"("m")"));
  // A new file is indented by two spaces and has no newline at its end.
  EXPECT_EQ(read(home() / ".h/deeper/settings.json"), "{\n  \"model\": {\n    \"name\": \"m\"\n  }\n}");
  // The word struct is needed, because the function stat hides the type of the same name.
  struct stat st{};
  ASSERT_EQ(::stat((home() / ".h/deeper/settings.json").c_str(), &st), 0);
  // The mask drops the file type bits; what is left says that a new file is open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Unsetting in a file that is not there writes nothing.
  add_harness("t", "~/.t/absent/config.toml", "toml");
  // The unset reports success although there was nothing to remove, and even the parent folder is
  // not created.
  ASSERT_TRUE(unset_harness_config_setting(db(), "t", "a.b"));
  EXPECT_FALSE(fs::exists(home() / ".t"));
}

TEST_F(ConfigFiles, RewriteKeepsTheFilePermissions) {
  add_harness("h", "~/.h/secret.json", "json");
  put(home() / ".h/secret.json", "{}");
  // 0640 differs from the 0600 a new file gets, so the check below can't pass by way of the
  // default.
  ASSERT_EQ(::chmod((home() / ".h/secret.json").c_str(), 0640), 0);
  ASSERT_TRUE(write_harness_config_setting(db(), "h", "k", "1"));
  struct stat st{};
  ASSERT_EQ(::stat((home() / ".h/secret.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ConfigFiles, ErrorsLeaveTheFileAsItWas) {
  add_harness("j", "~/.j/a.json", "json");
  add_harness("t", "~/.t/b.toml", "toml");
  add_harness("y", "~/.y/c.yaml", "yaml");
  add_harness("arr", "~/.arr/arr.json", "json");
  // A path of blanks counts as missing, just as a null format does in the next row.
  add_harness("nopath", "   ", "json");
  add_harness("nofmt", "~/.nofmt/x.json", std::nullopt);
  put(home() / ".j/a.json", "{\n  \"a\": 3\n}");
  put(home() / ".t/b.toml", "a = 3\n");
  // Valid JSON, but an array at the root has no place for a key.
  put(home() / ".arr/arr.json", "[1]");
  const std::string path_a = (home() / ".j/a.json").string();
  struct Case {
    const char* id;
    const char* key;
    const char* value;
    std::string error;
  };
  // Each case must fail with its exact text. In "a.b" the value a is 3 and can't hold b; the
  // message names that blocking segment. null is fine for JSON but has no TOML form, and
  // 18446744073709551615 is above the largest signed 64-bit integer, 9223372036854775807. The yaml
  // row fails on its format although its file does not exist, and ghost has no row at all.
  const Case cases[] = {
      {"j", "a.b", "1", "Cannot set key 'a.b': 'a' is not an object"},
      {"j", "a..b", "1", "Invalid argument: Invalid harness config key: a..b"},
      {"j", "  ", "1", "Invalid argument: Harness config key cannot be empty"},
      {"j", "k", "{bad", "Invalid argument: Invalid harness config setting value: key must be a string at line 1 column 2"},
      {"t", "a.b", "1", "Cannot set key 'a.b': 'a' is not a table"},
      {"t", "k", "null", "Invalid argument: TOML does not support null values"},
      {"t", "k", "18446744073709551615", "Invalid argument: TOML integer out of range: 18446744073709551615"},
      {"y", "k", "1", "Invalid argument: Unsupported harness config format 'yaml' for y"},
      {"arr", "k", "1", "Harness config root must be an object: " + (home() / ".arr/arr.json").string()},
      {"nopath", "k", "1", "Harness 'nopath' is missing config_file_path"},
      {"nofmt", "k", "1", "Harness 'nofmt' is missing config_format"},
      {"ghost", "k", "1", "Harness not found: ghost"},
  };
  for (const auto& c : cases) {
    auto r = write_harness_config_setting(db(), c.id, c.key, c.value);
    ASSERT_FALSE(r) << c.id << " " << c.key;
    EXPECT_EQ(r.error().to_string(), c.error);
  }
  // The failed writes above must have left these three files byte for byte alone.
  EXPECT_EQ(read(home() / ".j/a.json"), "{\n  \"a\": 3\n}");
  EXPECT_EQ(read(home() / ".t/b.toml"), "a = 3\n");
  EXPECT_EQ(read(home() / ".arr/arr.json"), "[1]");
  // A read words this error with "object/table", a write with "object", so both texts are pinned.
  EXPECT_EQ(flat("arr"), "error: Harness config root must be an object/table: " + (home() / ".arr/arr.json").string());
  EXPECT_EQ(flat("y"), "{}");  // a missing file is empty whatever its format
  // Once the file exists its format matters, and the read that just gave "{}" fails.
  put(home() / ".y/c.yaml", "a: 1\n");
  EXPECT_EQ(flat("y"), "error: Invalid argument: Unsupported harness config format 'yaml' for y");
  // The text stops after six characters, hence column 6 in the message.
  put(home() / ".j/a.json", "{\"a\": ");
  EXPECT_EQ(flat("j"), "error: Parse JSON harness config error (" + path_a + "): EOF while parsing a value at line 1 column 6");
  put(home() / ".t/b.toml", "a = = 1");
  // rfind(prefix, 0) == 0 means "starts with": what follows the prefix is the TOML parser's own
  // wording.
  EXPECT_EQ(flat("t").rfind("error: Parse TOML harness config error (" + (home() / ".t/b.toml").string() + "): ", 0), 0u);
  // A file of nothing but white space reads as empty and is not a parse error.
  put(home() / ".j/a.json", "  \n ");
  EXPECT_EQ(flat("j"), "{}");
}

TEST_F(ConfigFiles, TildeFormsAndAllowedFolders) {
  put(home() / ".tilde" / "direct.json", R"({"k":1})");
  add_harness("tilde", "~/.tilde/direct.json", "json");
  EXPECT_EQ(flat("tilde"), R"({"k":1})");
  // "~name" is not the home folder: it stays a relative path, which is outside the allowed folders.
  add_harness("named", "~tool/x.json", "json");
  auto r = read_harness_config(db(), "named");
  ASSERT_FALSE(r);
  // The kind is enough here: the row is refused as a bad argument, not reported as a missing file.
  EXPECT_EQ(r.error().kind(), HvErrorKind::InvalidArgument);
  // An absolute path inside the home folder is fine too.
  add_harness("abs", (home() / ".abs" / "direct.json").string(), "json");
  put(home() / ".abs" / "direct.json", R"({"k":1})");
  EXPECT_EQ(flat("abs"), R"({"k":1})");
}

// Paths from registry rows are outside input: whatever leaves the allowed folders is refused
// before anything is created or written.
TEST_F(ConfigFiles, PathsOutsideTheAllowedFoldersAreRefusedAndNothingIsWritten) {
  testing_support::TempDir elsewhere;
  // The link itself lies inside the home folder while its target does not, so comparing the stored
  // text with the home path would let it through.
  fs::create_symlink(elsewhere.path(), home() / "link-out");
  const std::string out = elsewhere.path().string();
  struct Case {
    const char* id;
    std::string stored;
  };
  // In "deepdotdot" the first two ".." cancel b and .a, and the third leaves the home folder. In
  // "linknew" the folders after the link do not exist, so the link has to be resolved on the part
  // that does. "home" names the folder itself and not a file in it. The last four ids belong to
  // programs with folders of their own, and for them a path elsewhere in the home folder is
  // refused too.
  const Case cases[] = {
      {"abs", out + "/x.json"},
      {"dotdot", "~/../" + elsewhere.path().filename().string() + "/x.json"},
      {"deepdotdot", "~/.a/b/../../../x.json"},
      {"link", "~/link-out/x.json"},
      {"linknew", "~/link-out/new/dir/x.json"},
      {"home", "~"},
      {"etc", "/etc/kivo-harness-test.json"},
      // Inside the home folder, but not the program's own: a shell's start-up file, another
      // program's settings, another harness's folder.
      {"codex", "~/.bash_profile"},
      {"claude-code", "~/.docker/config.json"},
      {"opencode", "~/.codex/config.toml"},
      {"zeroclaw", "~/.config/opencode/opencode.json"},
  };
  for (const auto& c : cases) {
    add_harness(c.id, c.stored, "json");
    auto w = write_harness_config_setting(db(), c.id, "k", "1");
    ASSERT_FALSE(w) << c.stored;
    EXPECT_EQ(w.error().kind(), HvErrorKind::InvalidArgument) << c.stored;
    EXPECT_EQ(w.error().to_string().rfind("Invalid argument: Harness config path is outside the allowed folders: ", 0), 0u) << c.stored;
    // Unsetting and reading go through the same rule as writing, so a refused row gives no access
    // in any direction.
    auto u = unset_harness_config_setting(db(), c.id, "k");
    EXPECT_FALSE(u) << c.stored;
    auto rd = read_harness_config(db(), c.id);
    EXPECT_FALSE(rd) << c.stored;
  }
  // Nothing arrived through the link or the ".." paths.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // The folder named in "deepdotdot" is absent as well: parents are not created before the path is
  // accepted.
  EXPECT_FALSE(fs::exists(home() / ".a"));
  EXPECT_FALSE(fs::exists("/etc/kivo-harness-test.json"));
}

// Each program Kivo drives keeps its settings where it reads them.
TEST_F(ConfigFiles, EachProgramsOwnFoldersAreAllowed) {
  // This folder lies outside the temporary home and is accepted for codex because CODEX_HOME names
  // it.
  testing_support::TempDir codex_home;
  ::setenv("CODEX_HOME", codex_home.path().c_str(), 1);
  const struct {
    const char* id;
    std::string stored;
  } cases[] = {
      {"claude-code", "~/.claude/settings.json"},
      {"codex", "~/.codex/config.toml"},
      {"codex", (codex_home.path() / "config.toml").string()},
      {"opencode", "~/.config/opencode/opencode.json"},
      {"openclaw", "~/.openclaw/openclaw.json"},
      {"zeroclaw", "~/.zeroclaw/config.toml"},
  };
  // codex comes twice; add_harness() replaces its row, so the second pass uses the new path.
  for (const auto& c : cases) {
    add_harness(c.id, c.stored, c.stored.ends_with(".toml") ? "toml" : "json");
    auto w = write_harness_config_setting(db(), c.id, "k", "1");
    // The conditional keeps error() from being called on a result that holds no error.
    EXPECT_TRUE(w) << c.stored << ": " << (w ? "" : w.error().to_string());
  }
  ::unsetenv("CODEX_HOME");
}

// ZeroClaw reads its file from ZEROCLAW_CONFIG_DIR when that is set: Kivo reads and writes the same
// file there, not the stored ~/.zeroclaw path.
TEST_F(ConfigFiles, ZeroClawsFileIsWhereItsEnvironmentSays) {
  add_harness("zeroclaw", "~/.zeroclaw/config.toml", "toml");
  // The stored row stays the same in all three cases and the variable alone moves the file. "
  // ~/zc  " shows that surrounding blanks are trimmed and the tilde is expanded: it becomes
  // zc/config.toml under home().
  const struct {
    std::string dir;  // "" unset
    fs::path file;
  } cases[] = {
      {"", home() / ".zeroclaw/config.toml"},
      {"  ~/zc  ", home() / "zc/config.toml"},
      {(home() / "other").string(), home() / "other/config.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    if (c.dir.empty()) ::unsetenv("ZEROCLAW_CONFIG_DIR");
    else ::setenv("ZEROCLAW_CONFIG_DIR", c.dir.c_str(), 1);
    fs::create_directories(c.file.parent_path());
    auto w = write_harness_config_setting(db(), "zeroclaw", "agents.ada.temperature", "0.5");
    ASSERT_TRUE(w) << w.error().to_string();
    // The last segment becomes the key and the ones before it the table header:
    // agents.ada.temperature gives [agents.ada] and temperature.
    EXPECT_EQ(read(c.file), "[agents.ada]\ntemperature = 0.5");
    EXPECT_EQ(flat("zeroclaw"), R"({"agents.ada.temperature":0.5})");
    // The first case writes to the stored path. Left there, that file would let a later flat()
    // pass with equal content while reading the wrong place.
    fs::remove(c.file);
  }
  ::unsetenv("ZEROCLAW_CONFIG_DIR");
}

TEST_F(ConfigFiles, LinksThatStayInsideAreFollowed) {
  fs::create_directories(home() / ".h" / "real");
  // The target comes first, then the link: alias points to real.
  fs::create_symlink(home() / ".h" / "real", home() / ".h" / "alias");
  add_harness("h", "~/.h/alias/c.json", "json");
  ASSERT_TRUE(write_harness_config_setting(db(), "h", "k", "1"));
  // Read through the real folder, to show that the write went through the link and did not put a
  // separate folder in its place.
  EXPECT_EQ(read(home() / ".h/real/c.json"), "{\n  \"k\": 1\n}");
  // A `..` that stays inside is fine.
  put(home() / ".up/c.json", R"({"k":1})");
  // There is no folder x, so the ".." must be worked out without it.
  add_harness("up", "~/.up/x/../c.json", "json");
  EXPECT_EQ(flat("up"), R"({"k":1})");
  // The configuration base folder is allowed besides the home folder.
  testing_support::TempDir xdg;
  ::setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
  add_harness("x", (xdg.path() / "x/c.toml").string(), "toml");
  // A failing ASSERT_TRUE returns from the test at once, so the variable is cleared before r is
  // checked.
  auto r = write_harness_config_setting(db(), "x", "a.b", R"("v")");
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(read(xdg.path() / "x/c.toml"), "[a]\nb = 'v'");
}

// Two processes setting keys in the same file at once: each read-modify-write holds the lock file
// beside it, so no change is lost.
TEST_F(ConfigFiles, WritersInTwoProcessesLoseNothing) {
  add_harness("h", "~/.h/shared.json", "json");
  // Each process writes this many keys under a prefix of its own, so neither overwrites the
  // other's.
  constexpr int kEach = 150;
  const fs::path db_path = dir_ / "kivo.db";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int failures = 0;
    {
      // The child opens a pool of its own, because an SQLite connection must not be carried across
      // fork().
      auto pool = kivo::db::KivoDbPool::open(db_path, 1);
      // Yields either a connection or the pool's error as one type, so the single check below
      // covers both failures.
      auto db = pool ? pool->get() : decltype(pool->get())(std::unexpected(pool.error()));
      // _exit() skips destructors and exit handlers, so the child does not run the parent's test
      // teardown or delete its temporary folders. Status 2 means that no connection could be had,
      // 1 that some write failed.
      if (!db) ::_exit(2);
      for (int i = 0; i < kEach; ++i)
        if (!write_harness_config_setting(*db, "h", "child.k" + std::to_string(i), std::to_string(i))) ++failures;
    }
    ::_exit(failures == 0 ? 0 : 1);
  }
  int failures = 0;
  for (int i = 0; i < kEach; ++i)
    if (!write_harness_config_setting(db(), "h", "parent.k" + std::to_string(i), std::to_string(i))) ++failures;
  int status = 0;
  // The child is awaited before the file is read, so all its writes are done by then.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // False if a signal ended the child, in which case there would be no exit status to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(failures, 0);
  auto all = read_harness_config(db(), "h");
  ASSERT_TRUE(all) << all.error().to_string();
  // 150 keys from each side make 300. A write based on a stale copy of the file would drop the
  // other side's key and lower the total.
  EXPECT_EQ(all->size(), static_cast<size_t>(2 * kEach));
}

// A FIFO or an oversized file in a harness's place is refused at once with a clear error; the
// home folder "/" grants nothing.
TEST_F(ConfigFiles, OnlyBoundedRegularFilesAndARealHomeCount) {
  fs::create_directories(home() / ".fifo");
  // Opening a FIFO for reading normally blocks until a writer appears, so without a check of the
  // file type this test could hang.
  ASSERT_EQ(::mkfifo((home() / ".fifo/pipe.json").c_str(), 0600), 0);
  add_harness("fifo", "~/.fifo/pipe.json", "json");
  auto fifo = read_harness_config(db(), "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().to_string(), "Read harness config error (" + (home() / ".fifo/pipe.json").string() + "): not a regular file");
  EXPECT_FALSE(write_harness_config_setting(db(), "fifo", "k", "1"));

  // Six characters, 3000 of filler and two more make 3008 bytes, well above the limit of 1000 set
  // below.
  put(home() / ".big/big.json", R"({"k":")" + std::string(3000, 'x') + R"("})");
  add_harness("big", "~/.big/big.json", "json");
  HarnessConfigFolders small = HarnessConfigFolders::from_environment();
  small.max_file_bytes = 1000;
  auto big = read_harness_config(db(), "big", small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "Read harness config error (" + (home() / ".big/big.json").string() + "): file is larger than 1000 bytes");
  // The same file is read without trouble under the default limit, so it was the size that was
  // refused above.
  EXPECT_TRUE(read_harness_config(db(), "big"));

  // "/tmp/.." comes down to "/", and "relative" is not absolute; both are treated like "/" itself.
  // SetUp() cleared XDG_CONFIG_HOME, so no base folder adds an allowed path, and TearDown()
  // restores HOME.
  for (const char* root_home : {"/", "/tmp/..", "relative"}) {
    ::setenv("HOME", root_home, 1);
    const HarnessConfigFolders folders = HarnessConfigFolders::from_environment();
    EXPECT_TRUE(folders.home.empty()) << root_home;
    EXPECT_TRUE(folders.allowed.empty()) << root_home;
    // The length of the text makes the id differ per pass: etc1, etc7 and etc8.
    add_harness(std::string("etc") + std::to_string(std::string_view(root_home).size()), "/etc/kivo-harness-test.json", "json");
    auto w = write_harness_config_setting(db(), std::string("etc") + std::to_string(std::string_view(root_home).size()), "k", "1", folders);
    ASSERT_FALSE(w) << root_home;
    EXPECT_EQ(w.error().kind(), HvErrorKind::InvalidArgument);
  }
  EXPECT_FALSE(fs::exists("/etc/kivo-harness-test.json"));
}

}  // namespace core_db_harness_test
