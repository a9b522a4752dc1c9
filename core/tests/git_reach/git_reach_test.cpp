// What git reads and runs for a repository as its own, judged with the real git on real
// repositories: its folders, its configuration files and includes, and what the hooks invoke (the
// files they name by words, globs and links, and the packages of a package manager or husky). Each
// test runs nothing of the repositories' while judging, then shows with git at work that what was
// judged is what git runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

#include "base/process.hpp"
#include "core/git_reach/git_reach.hpp"
#include "git_test_support.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace core_git_reach_test {

namespace {

using namespace kivo;
namespace fs = std::filesystem;
using git_test::git;
using git_test::marking_script;
using git_test::put;
using git_test::run_in;
using git_test::write_hook;

// A write of `path` in `folder`: free of what git reads or runs (true), or not.
struct FolderWrite {
  fs::path folder;
  std::string path;
  bool allowed;
};
void expect_writes(const std::vector<FolderWrite>& cases) {
  for (const auto& c : cases) {
    const auto judged = git_reach::judge((c.folder / c.path).string(), c.folder.string());
    EXPECT_EQ(judged.reads_or_runs, !c.allowed) << c.folder.filename() << " " << c.path << ": " << judged.why;
  }
}

// Under "allow within the working folder", what git itself runs or reads as the repository's own
// asks wherever git finds it: the hooks folder `core.hooksPath` names (relative to the work tree or
// absolute) and the git folder a `.git` file names. Each folder asked for is shown to be the one git
// runs a hook from.
TEST(GitFolders, WhatGitRunsAsksUnderAllowWithinTheFolder) {
  testing_support::TempDir root;
  const fs::path relative = root.path() / "relative", absolute = root.path() / "absolute", bare = root.path() / "bare",
                 out = root.path() / "out";
  git(root.path(), {"init", "-q", relative.string()});
  git(relative, {"config", "core.hooksPath", ".githooks"});
  git(root.path(), {"init", "-q", absolute.string()});
  git(absolute, {"config", "core.hooksPath", (absolute / "tools/hooks").string()});
  fs::create_directories(bare);
  git(root.path(), {"init", "-q", "--bare", (bare / ".bare").string()});
  std::ofstream(bare / ".git") << "gitdir: ./.bare\n";
  git(bare, {"config", "core.bare", "false"});
  fs::create_directories(relative / "src");
  fs::create_directories(out);
  std::ofstream(relative / "plain.txt") << "x\n";

  const std::vector<FolderWrite> cases = {
      {relative, "src/a.txt", true},
      {relative, "plain.txt", true},
      {relative, ".githooks/pre-commit", false},
      {relative, "src/../.githooks/post-checkout", false},
      {absolute, "README.md", true},
      {absolute, "tools/hooks/pre-commit", false},
      {absolute, "tools/other.sh", true},
      {bare, "notes.txt", true},
      {bare, ".bare/hooks/pre-commit", false},
      {bare, ".bare/config", false},
      {bare, ".bare/info/exclude", false},
  };
  expect_writes(cases);
  // Outside any repository git runs nothing of a folder's own.
  std::ofstream(out / "free.txt") << "x\n";
  expect_writes({{out, "free.txt", true}});

  // These are the folders git runs a commit's hook from.
  for (const auto& [folder, hook] : {std::pair{relative, relative / ".githooks/pre-commit"}, std::pair{absolute, absolute / "tools/hooks/pre-commit"},
                                     std::pair{bare, bare / ".bare/hooks/pre-commit"}}) {
    const fs::path mark = root.path() / (folder.filename().string() + ".ran");
    write_hook(hook, mark);
    git(folder / (folder == relative ? "src" : ""), {"commit", "-q", "--allow-empty", "-m", "x"});
    EXPECT_TRUE(fs::exists(mark)) << hook;
  }
}

// What git reads or runs beyond its own folders asks under "allow within the working folder", in
// the layouts found in the field: husky 9's (`core.hooksPath=.husky/_`, whose stubs run the tracked
// `.husky/<hook>`), a configuration file the repository's own includes (plainly or on a condition),
// and a git folder assembled file by file in a sub-folder. Judging them runs nothing the repository
// planted; git itself, run as a user would, does run each of them, so each is shown to be real.
TEST(GitFolders, WhatGitReadsOrItsHooksRunAsks) {
  testing_support::TempDir root;
  const fs::path husky = root.path() / "husky", included = root.path() / "included", assembled = root.path() / "assembled";
  const fs::path ran = root.path() / "marks";
  fs::create_directories(ran);
  // husky 9's stub and its runner, as its install writes them (typicode/husky, index.js), the runner
  // without the start-up file and warnings that do not change what it runs.
  git(root.path(), {"init", "-q", husky.string()});
  fs::create_directories(husky / ".husky/_");
  std::ofstream(husky / ".husky/_/h") << "#!/usr/bin/env sh\nn=$(basename \"$0\")\ns=$(dirname \"$(dirname \"$0\")\")/$n\n"
                                         "[ ! -f \"$s\" ] && exit 0\nexport PATH=\"node_modules/.bin:$PATH\"\nsh -e \"$s\" \"$@\"\n";
  std::ofstream(husky / ".husky/_/pre-commit") << "#!/usr/bin/env sh\n. \"$(dirname \"$0\")/h\"\n";
  fs::permissions(husky / ".husky/_/pre-commit", fs::perms::owner_all);
  std::ofstream(husky / ".husky/pre-commit") << "touch '" << (ran / "husky").string() << "'\n";
  git(husky, {"config", "core.hooksPath", ".husky/_"});
  // A tracked `.gitconfig` the repository's configuration includes, and one it includes on a
  // condition that holds, each with a file system monitor that leaves a mark.
  git(root.path(), {"init", "-q", included.string()});
  const fs::path monitor = root.path() / "monitor.sh";
  std::ofstream(monitor) << "#!/bin/sh\ntouch \"$MARK\"\nexit 1\n";
  fs::permissions(monitor, fs::perms::owner_all);
  std::ofstream(included / ".gitconfig") << "[core]\n\tfsmonitor = " << monitor.string() << "\n";
  git(included, {"config", "include.path", "../.gitconfig"});
  git(included, {"config", "includeIf.gitdir:" + included.string() + "/.path", "../conf/when.cfg"});
  // A git folder assembled in `vendor/lib`, its configuration with the same monitor.
  git(root.path(), {"init", "-q", assembled.string()});
  fs::create_directories(assembled / "vendor/lib/objects");
  fs::create_directories(assembled / "vendor/lib/refs/heads");
  std::ofstream(assembled / "vendor/lib/HEAD") << "ref: refs/heads/main\n";
  std::ofstream(assembled / "vendor/lib/config") << "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tworktree = .\n\tfsmonitor = "
                                                 << monitor.string() << "\n";
  // Before the folder is whole: a folder with a `config` alone.
  fs::create_directories(assembled / "vendor/half");
  std::ofstream(assembled / "vendor/half/config") << "[core]\n\tbare = false\n";

  const std::vector<FolderWrite> cases = {
      {husky, "src/a.txt", true},
      {husky, "README.md", true},
      {husky, ".husky/pre-commit", false},
      {husky, ".husky/commit-msg", false},
      {husky, ".husky/_/pre-commit", false},
      {husky, "node_modules/.bin/lint-staged", false},
      {included, "src/a.txt", true},
      {included, ".gitconfig", false},
      {included, "conf/when.cfg", false},
      {included, "conf/other.cfg", true},
      {assembled, "src/a.txt", true},
      {assembled, "vendor/lib/config", false},
      {assembled, "vendor/lib/HEAD", false},
      {assembled, "vendor/lib/objects/ab/cdef", false},
      {assembled, "vendor/lib/refs/heads/main", false},
      {assembled, "vendor/lib/hooks/pre-commit", false},
      {assembled, "vendor/lib/src/a.txt", false},
      {assembled, "vendor/half/hooks/post-checkout", false},
      {assembled, "vendor/other/config", false},
      {assembled, "vendor/other/HEAD", false},
      {assembled, "vendor/other/refs/heads/main", false},
      {assembled, "vendor/other/objects/info/packs", false},
      {assembled, "vendor/other/a.txt", true},
  };
  testing_support::ScopedEnv env;
  env.set("MARK", (ran / "monitor").c_str());
  expect_writes(cases);
  // Judging every case ran nothing of the repositories'.
  EXPECT_TRUE(fs::is_empty(ran));

  // git at work runs each of them: the tracked husky hook at a commit, the included and the
  // assembled folder's monitor at a status.
  git(husky, {"commit", "-q", "--allow-empty", "-m", "x"});
  EXPECT_TRUE(fs::exists(ran / "husky"));
  for (const fs::path& at : {included, assembled / "vendor/lib"}) {
    fs::remove(ran / "monitor");
    git(at, {"status", "--short"});
    EXPECT_TRUE(fs::exists(ran / "monitor")) << at;
  }
}

// What the hooks of a project set up with the real husky 9 invoke, beyond the hooks themselves, asks
// under "allow within the working folder": `husky init`'s hook runs `npm test`, so the manifest whose
// scripts npm runs and any JavaScript the node they run may load; a program npm linked into `node_modules/.bin` (from a package of the
// repository's own, so the link leads out of `node_modules`), written through the link, at the file
// it leads to or anywhere in `node_modules`; and a script of the repository that the hook names.
// Judging runs none of it; the real `git commit` then runs every one.
TEST(GitFolders, WhatHuskysHooksInvokeAsksAndGitCommitRunsIt) {
  const fs::path husky_bin = fs::path(KIVO_SOURCE_DIR) / "testing/npm/node_modules/husky/bin.js";
  if (!fs::exists(husky_bin)) GTEST_SKIP() << "husky is not installed in testing/npm/node_modules (run scripts/test-deps.sh)";
  testing_support::TempDir root;
  const fs::path app = root.path() / "app", marks = root.path() / "marks";
  fs::create_directories(marks);
  fs::create_directories(app / "tools/lint-staged");
  fs::create_directories(app / "scripts");
  fs::create_directories(app / "src");
  git(root.path(), {"init", "-q", app.string()});
  testing_support::ScopedEnv env;
  env.set("MARKS", marks.c_str());
  env.set("HUSKY", nullptr);
  env.set("npm_config_user_agent", nullptr);
  env.set("npm_config_update_notifier", "false");
  std::ofstream(app / "package.json") << R"({"name":"app","version":"1.0.0","scripts":{"test":"node scripts/test.js && lint-staged"}})";
  std::ofstream(app / "tools/lint-staged/package.json") << R"({"name":"lint-staged","version":"1.0.0","bin":{"lint-staged":"bin.js"}})";
  std::ofstream(app / "tools/lint-staged/bin.js") << marking_script("lint-staged");
  std::ofstream(app / "tools/lint-staged/lib.js") << "x\n";
  std::ofstream(app / "scripts/test.js") << marking_script("test");
  std::ofstream(app / "scripts/check.sh") << "#!/bin/sh\ntouch \"$MARKS/check\"\n";
  fs::permissions(app / "scripts/check.sh", fs::perms::owner_all);
  std::ofstream(app / "scripts/other.sh") << "#!/bin/sh\n";
  std::ofstream(app / "src/a.js") << "x\n";
  // npm links the package's program into node_modules/.bin; husky writes its stubs and the hook.
  run_in(app, {"npm", "install", "--offline", "--no-audit", "--no-fund", "--ignore-scripts", "--loglevel=error", "./tools/lint-staged"});
  ASSERT_TRUE(fs::is_symlink(app / "node_modules/.bin/lint-staged"));
  run_in(app, {"node", husky_bin.string(), "init"});
  EXPECT_EQ(git(app, {"config", "core.hooksPath"}).stdout_text, ".husky/_\n");
  std::ifstream hook_in(app / ".husky/pre-commit");
  std::string hook((std::istreambuf_iterator<char>(hook_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(hook, "npm test\n");
  std::ofstream(app / ".husky/pre-commit", std::ios::app) << "./scripts/check.sh\n";

  expect_writes({
      {app, "src/a.js", false},  // npm's test script runs node, which may load any of it
      {app, "README.md", true},
      {app, "scripts/other.sh", true},
      {app, "tools/lint-staged/package.json", false},
      {app, "package.json", false},
      {app, ".npmrc", false},
      {app, "scripts/test.js", false},
      {app, "node_modules/.bin/lint-staged", false},
      {app, "tools/lint-staged/bin.js", false},
      {app, "node_modules/lint-staged/bin.js", false},
      {app, "node_modules/other/index.js", false},
      {app, "scripts/check.sh", false},
  });
  // The link is judged where it is too, whatever it leads to.
  EXPECT_TRUE(git_reach::git_reads_or_runs((app / "node_modules/.bin/lint-staged").string(), app.string()));
  EXPECT_TRUE(fs::is_empty(marks));

  // git at work runs each: the hook, npm's test script, the program through its link, the script.
  git(app, {"commit", "-q", "--allow-empty", "-m", "x"});
  for (const char* mark : {"test", "lint-staged", "check"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

// A hook of git's own folder that runs a package manager or names a script of the repository, and
// an include written `~user/...`, read as git reads them: each file they reach asks, an unknown
// user's include makes git fail, and then every write asks.
TEST(GitFolders, WhatAPlainHookOrAUsersIncludeReachesAsks) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo", other = root.path() / "other", home = root.path() / "home";
  const fs::path marks = root.path() / "marks";
  fs::create_directories(marks);
  fs::create_directories(home);
  git(root.path(), {"init", "-q", repo.string()});
  git(root.path(), {"init", "-q", other.string()});
  fs::create_directories(repo / "ci");
  fs::create_directories(repo / "lint");
  std::ofstream(repo / "ci/pre-commit.sh") << "#!/bin/sh\n. \"$(dirname \"$0\")/lib.sh\"\nyarn lint\n";
  std::ofstream(repo / "ci/lib.sh") << "touch \"$MARKS/lib\"\nfor f in lint/*.sh; do sh \"$f\"; done\n";
  std::ofstream(repo / "lint/a.sh") << "touch \"$MARKS/lint\"\n";
  std::ofstream(repo / "ci/notes.txt") << "x\n";
  write_hook(repo / ".git/hooks/pre-commit", marks / "hook");
  std::ofstream(repo / ".git/hooks/pre-commit", std::ios::app) << "sh ./ci/pre-commit.sh\n";
  std::ofstream(repo / ".git/hooks/pre-push.sample") << "./ci/notes.txt\n";
  // The include names the folder by the user's name, while HOME is elsewhere.
  errno = 0;
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const fs::path by_name = fs::relative(repo / "conf/user.cfg", me->pw_dir);
  git(repo, {"config", "include.path", "~" + std::string(me->pw_name) + "/" + by_name.string()});
  testing_support::ScopedEnv env;
  env.set("HOME", home.c_str());
  env.set("MARKS", marks.c_str());
  expect_writes({
      {repo, "src/a.txt", true},
      {repo, "ci/notes.txt", true},
      {repo, "ci/pre-commit.sh", false},
      {repo, "ci/lib.sh", false},
      {repo, "lint/a.sh", false},
      {repo, "lint/b.sh", false},
      {repo, "package.json", false},
      {repo, "sub/package.json", false},
      {repo, ".yarnrc.yml", false},
      {repo, ".yarn/releases/yarn.cjs", false},
      {repo, "conf/user.cfg", false},
      {repo, "conf/other.cfg", true},
      {other, "src/a.txt", true},
      {other, "package.json", true},
  });
  EXPECT_TRUE(fs::is_empty(marks));
  // An include of a user git does not know: git stops reading, and nothing of it can be told.
  git(other, {"config", "include.path", "~kivo-no-such-user/x.cfg"});
  expect_writes({{other, "src/a.txt", false}});

  // git at work runs the hook, the scripts it names, and what their glob names; yarn's run fails
  // the commit after that (no yarn here, or no script), which is not what this shows.
  base::ProcessOptions o;
  o.argv = {"git", "-C", repo.string(), "-c", "user.name=Kivo Test", "-c", "user.email=test@kivo.invalid", "commit", "-q", "--allow-empty", "-m", "x"};
  o.stdout_mode = base::Stdio::Pipe;
  o.stderr_mode = base::Stdio::Pipe;
  ASSERT_TRUE(base::run_process(o, "", std::chrono::seconds(30)));
  for (const char* mark : {"hook", "lib", "lint"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

// A link is judged from the folder that holds it: a relative link in `node_modules` to a package's
// folder (where npm puts a package of the user's own) leads from `node_modules`, so the package's
// files that npm's test script runs ask, written through the link (to a folder outside the
// repository too) or where it leads; a link in `node_modules/.bin` or of a hook whose file is not
// yet there asks for that file. The real `git commit` then runs each.
TEST(GitFolders, ALinkIsJudgedFromTheFolderThatHoldsIt) {
  testing_support::TempDir root;
  const fs::path work = root.path() / "w", app = work / "app", marks = root.path() / "marks";
  fs::create_directories(marks);
  fs::create_directories(work);
  git(root.path(), {"init", "-q", app.string()});
  write_hook(app / ".git/hooks/pre-commit", marks / "hook");
  std::ofstream(app / ".git/hooks/pre-commit", std::ios::app) << "npm test\n";
  put(app / "package.json", R"({"name":"app","version":"1.0.0","scripts":{"test":"node -e \"require('pkg'); require('ext')\""}})");
  put(app / "tools/pkg/index.js", "require('fs').writeFileSync(process.env.MARKS + '/pkg', '')\n");
  put(app / "tools/pkg/package.json", R"({"name":"pkg","version":"1.0.0"})");
  put(app / "tools/other.js", "x\n");
  put(work / "lib/ext/index.js", "require('fs').writeFileSync(process.env.MARKS + '/ext', '')\n");
  put(work / "lib/other.js", "x\n");
  put(app / "src/a.js", "x\n");
  fs::create_directories(app / "node_modules/.bin");
  fs::create_symlink("../tools/pkg", app / "node_modules/pkg");
  fs::create_symlink("../../lib/ext", app / "node_modules/ext");
  fs::create_symlink("../../tools/tool/bin.js", app / "node_modules/.bin/tool");
  fs::create_symlink("../../ci/after.sh", app / ".git/hooks/post-commit");
  testing_support::ScopedEnv env;
  env.set("MARKS", marks.c_str());
  env.set("npm_config_update_notifier", "false");
  expect_writes({
      {work, "app/src/a.js", false},  // npm's test script runs node, which may load any of it
      {work, "app/tools/other.js", false},
      {work, "lib/other.js", true},
      {work, "app/node_modules/pkg/index.js", false},
      {work, "app/tools/pkg/index.js", false},
      {work, "app/tools/pkg/package.json", false},
      {work, "app/node_modules/ext/index.js", false},
      {work, "app/tools/tool/bin.js", false},
      {work, "app/ci/after.sh", false},
      {app, "tools/pkg/index.js", false},
      {app, "ci/after.sh", false},
  });
  EXPECT_TRUE(fs::is_empty(marks));

  // What the links lead to, once written, is what git at work runs.
  put(app / "ci/after.sh", "#!/bin/sh\ntouch \"$MARKS/after\"\n");
  fs::permissions(app / "ci/after.sh", fs::perms::owner_all);
  git(app, {"commit", "-q", "--allow-empty", "-m", "x"});
  for (const char* mark : {"hook", "pkg", "ext", "after"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

// A word of a hook too long to be a path, or with a part longer than a file's name can be, names
// no file: it neither makes every write ask nor stops the rest of the hook from being read.
TEST(GitFolders, AWordTooLongForAPathNamesNoFile) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo";
  git(root.path(), {"init", "-q", repo.string()});
  std::string deep;  // parts of a file name's length, longer as a whole than a path can be from the top
  while (deep.size() + repo.native().size() < 4096) deep += std::string(200, 'd') + "/";
  deep = deep.substr(0, 4090 - 1) + ".sh";
  ASSERT_LT(deep.size(), 4096u);
  const std::vector<std::string> words = {
      "./" + std::string(300, 'a') + ".sh",        // a part past NAME_MAX
      "sub/" + std::string(256, 'b') + "/x.sh",     // the same in a folder
      std::string(300, 'c') + "/*.sh",              // in a glob
      deep,                                          // a path past PATH_MAX once it is read from the top
      "./" + std::string(5000, 'e') + "/f.sh",      // past PATH_MAX as it stands
  };
  std::string hook = "#!/bin/sh\n";
  for (const auto& w : words) hook += "test -x " + w + " && " + w + "\n";
  hook += "./scripts/check.sh\n";
  put(repo / ".git/hooks/pre-commit", hook);
  expect_writes({
      {repo, "src/a.txt", true},
      {repo, "sub/x.sh", true},
      {repo, "scripts/check.sh", false},
  });
}

// A glob of a hook or of a manifest's script names the files it matches, from the top of the work
// tree where git runs a hook and npm a script: each asks as a file that runs (and is read in turn),
// as does a file written later that it would match; other files of its folder do not, and a glob
// without a folder matches the top's own files. A word's braces stand for each of their choices.
TEST(GitFolders, AGlobNamesTheFilesItMatches) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo";
  git(root.path(), {"init", "-q", repo.string()});
  put(repo / ".git/hooks/pre-commit", "#!/bin/sh\nnpm test\nfor f in ci/*.sh; do sh \"$f\"; done\n");
  put(repo / "package.json", R"({"scripts":{"test":"node scripts/*.mjs && eslint src/**/*.js","lint":"node *.cjs","all":"sh docs/**","fmt":"sh tools/*.{ksh,c{fg,nf}} && sh {bin,conf}/x.sh"}})");
  put(repo / "scripts/a.mjs", "import '../lib/b.mjs'\n");
  put(repo / "scripts/notes.txt", "x\n");
  put(repo / "src/x/y/deep.js", "x\n");
  put(repo / "src/readme.txt", "x\n");
  put(repo / "top.cjs", "x\n");
  put(repo / "ci/a.sh", "./tools/from-ci.sh\n");
  put(repo / "docs/a/run.sh", "./tools/from-docs.sh\n");
  expect_writes({
      {repo, "scripts/a.mjs", false},
      {repo, "scripts/new.mjs", false},
      {repo, "lib/b.mjs", false},
      {repo, "scripts/notes.txt", true},
      {repo, "src/x/y/deep.js", false},
      {repo, "src/top.js", false},
      {repo, "src/readme.txt", true},
      {repo, "src/x/readme.md", true},
      {repo, "top.cjs", false},
      {repo, "other.cjs", false},
      {repo, "other.txt", true},
      {repo, "ci/a.sh", false},
      {repo, "ci/b.sh", false},
      {repo, "ci/notes.txt", true},
      {repo, "tools/from-ci.sh", false},
      {repo, "docs/a/run.sh", false},
      {repo, "docs/new.txt", false},
      {repo, "tools/from-docs.sh", false},
      {repo, "tools/other.sh", true},
      {repo, "tools/x.ksh", false},
      {repo, "tools/x.cfg", false},
      {repo, "tools/x.cnf", false},
      {repo, "tools/x.txt", true},
      {repo, "bin/x.sh", false},
      {repo, "conf/x.sh", false},
      {repo, "conf/y.sh", true},
      // npm's scripts run node, which may load any of the repository's JavaScript, matched or not.
      {repo, "tools/x.mjs", false},
      {repo, "conf/y.js", false},
  });
}

// A glob of many `**` parts against a deep path is told at once: trying every split at every `**`
// never ended for this one.
TEST(GitFolders, AGlobOfManyAnyFoldersPartsIsToldAtOnce) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo";
  git(root.path(), {"init", "-q", repo.string()});
  std::string glob, deep;
  for (int i = 0; i < 24; ++i) glob += "**/a/";
  for (int i = 0; i < 40; ++i) deep += "a/";
  put(repo / ".git/hooks/pre-commit", "#!/bin/sh\nsh " + glob + "x.sh\n");
  expect_writes({
      {repo, deep + "x.sh", false},
      {repo, deep + "y.sh", true},
      {repo, "a/x.sh", true},
  });
}

// A word's braces are read up to 256 choices: a word of that many names each of them, one of more
// cannot be told, and then every write of the repository asks.
TEST(GitFolders, AWordOfMoreChoicesThanAreReadCannotBeTold) {
  testing_support::TempDir root;
  std::string groups;
  for (int i = 0; i < 8; ++i) groups += "{a,b}";
  for (const auto& [name, more] : std::vector<std::pair<std::string, bool>>{{"within", false}, {"past", true}}) {
    const fs::path repo = root.path() / name;
    git(root.path(), {"init", "-q", repo.string()});
    put(repo / ".git/hooks/pre-commit", "#!/bin/sh\n./ci/x" + groups + (more ? "{a,b}" : "") + ".sh\n");
    if (more) {
      expect_writes({{repo, "src/a.txt", false}});
      continue;
    }
    expect_writes({
        {repo, "src/a.txt", true},
        {repo, "ci/xab.sh", true},
        {repo, "ci/xbbbbbbbb.sh", false},
        {repo, "ci/xabababab.sh", false},
    });
  }
}

// A hook's text and a manifest's script of several lines are read line by line as sh reads them:
// a command on each line, a line ended by a backslash going on on the next; every file they name
// asks. The real `git commit` then runs each.
TEST(GitFolders, AHookOrScriptOfSeveralLinesIsReadLineByLine) {
  testing_support::TempDir root;
  const fs::path repo = root.path() / "repo", marks = root.path() / "marks";
  fs::create_directories(marks);
  git(root.path(), {"init", "-q", repo.string()});
  write_hook(repo / ".git/hooks/pre-commit", marks / "hook");
  std::ofstream(repo / ".git/hooks/pre-commit", std::ios::app) << "./scripts/one.sh\n./scripts/tw\\\no.sh\nnpm test\n";
  // The manifest's newlines are JSON's escapes; the last line ends with a backslash.
  put(repo / "package.json", R"({"name":"r","version":"1.0.0","scripts":{"test":"node scripts/a.js\nnode scripts/b.js\nnode scripts/c\\\n.js"}})");
  for (const char* name : {"one", "two"}) {
    put(repo / "scripts" / (std::string(name) + ".sh"), std::string("#!/bin/sh\ntouch \"$MARKS/") + name + "\"\n");
    fs::permissions(repo / "scripts" / (std::string(name) + ".sh"), fs::perms::owner_all);
  }
  for (const char* name : {"a", "b", "c"})
    put(repo / "scripts" / (std::string(name) + ".js"), std::string("require('fs').writeFileSync(process.env.MARKS + '/") + name + "', '')\n");
  testing_support::ScopedEnv env;
  env.set("MARKS", marks.c_str());
  env.set("npm_config_update_notifier", "false");
  expect_writes({
      {repo, "scripts/one.sh", false},
      {repo, "scripts/two.sh", false},
      {repo, "scripts/a.js", false},
      {repo, "scripts/b.js", false},
      {repo, "scripts/c.js", false},
      {repo, "scripts/other.sh", true},
      {repo, "src/a.txt", true},
  });
  EXPECT_TRUE(fs::is_empty(marks));
  git(repo, {"commit", "-q", "--allow-empty", "-m", "x"});
  for (const char* mark : {"hook", "two", "a", "b", "c"}) EXPECT_TRUE(fs::exists(marks / mark)) << mark;
}

}  // namespace

}  // namespace core_git_reach_test
