#include "core/git_reach/git_reach.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>

#include "base/process.hpp"
#include "core/git_reach/paths.hpp"
#include "git_reach/hooks.hpp"

namespace kivo::git_reach {

namespace fs = std::filesystem;
using detail::env_or;
using detail::hooks_run;
using detail::hooks_reach;

namespace {
// How long git may take to name a repository's folders.
constexpr auto kGitLimit = std::chrono::seconds(10);

// git run as Kivo runs it to learn about a repository: no shell, bounded, with the repository
// found from the path alone and git's words its plain ones. Only git's own reading commands are run
// (rev-parse, config): nothing of the repository's (hooks, fsmonitor, filters) runs for them.
// None: git did not answer in time or could not be started for another reason than its absence.
struct GitRun {
  bool missing = false;  // no git on this machine
  std::optional<base::ProcessOutput> out;
};
GitRun run_git(std::vector<std::string> args) {
  base::ProcessOptions git;
  git.argv = {"git"};
  git.argv.insert(git.argv.end(), args.begin(), args.end());
  git.stdout_mode = base::Stdio::Pipe;
  git.stderr_mode = base::Stdio::Pipe;
  git.env_unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_COMMON_DIR", "GIT_CEILING_DIRECTORIES", "GIT_DISCOVERY_ACROSS_FILESYSTEM"};
  git.env_set = {{"LC_ALL", "C"}};
  auto spawned = base::Process::spawn(git);
  if (!spawned) return {spawned.error().message == "Failed to start git: " + base::os_error_text(ENOENT), std::nullopt};
  auto out = spawned->communicate("", kGitLimit);
  if (!out) return {};
  return {false, std::move(*out)};
}

// An include's path that begins with "~" as git expands it: "~" and "~/..." from the home folder,
// "~user" and "~user/..." from that user's home folder in the password database. None where git
// could not expand it either (no home, no such user).
std::optional<fs::path> expanded_include(const std::string& value, const std::string& home) {
  const size_t slash = value.find('/');
  const std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : value.substr(slash + 1);
  std::string dir = home;
  if (!user.empty()) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr || !pw.pw_dir) return std::nullopt;
    dir = pw.pw_dir;
  }
  if (dir.empty()) return std::nullopt;
  return rest.empty() ? fs::path(dir) : fs::path(dir) / rest;
}

// The configuration files git reads for the repository whose git folder is `git_dir` (or, without
// one, outside any repository), as `git config --list --show-origin` names them, following includes
// and conditional includes; every file an include names too, read or not yet there (an empty or
// missing file gives no line of its own), and the user's and the system's files where git looks
// for them. None when git could not tell.
std::optional<std::vector<fs::path>> git_configuration_files(const fs::path& start, const std::optional<fs::path>& git_dir) {
  std::vector<std::string> args{"-C", start.string()};
  // With its folder named, git shows every file by a path from it, never one relative to a
  // folder it moved to.
  if (git_dir) args.push_back("--git-dir=" + git_dir->string());
  for (const char* a : {"config", "--list", "--show-origin", "--includes", "-z"}) args.emplace_back(a);
  auto run = run_git(std::move(args));
  if (!run.out) return std::nullopt;
  // git ends with 1 only when there is no value at all.
  if (!run.out->status.success() && run.out->status.code != 1) return std::nullopt;
  std::vector<fs::path> files;
  const std::string home = env_or("HOME", "");
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL"); global && *global) {
    files.emplace_back(global);
  } else if (!home.empty()) {
    files.push_back(fs::path(home) / ".gitconfig");
    files.push_back(fs::path(env_or("XDG_CONFIG_HOME", home + "/.config")) / "git/config");
  }
  files.emplace_back(env_or("GIT_CONFIG_SYSTEM", "/etc/gitconfig"));
  // Entries are "origin\0key\nvalue\0" (no "\nvalue" for a key without one).
  std::string_view rest = run.out->stdout_text;
  const auto next = [&](std::string_view& field) {
    const size_t z = rest.find('\0');
    if (z == std::string_view::npos) return false;
    field = rest.substr(0, z);
    rest.remove_prefix(z + 1);
    return true;
  };
  std::string_view origin, entry;
  while (next(origin) && next(entry)) {
    if (!origin.starts_with("file:")) continue;  // the command line, standard input, a blob
    const fs::path file(origin.substr(5));
    files.push_back(file);
    const size_t nl = entry.find('\n');
    if (nl == std::string_view::npos) continue;
    std::string key(entry.substr(0, nl));
    std::ranges::transform(key, key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (!key.ends_with(".path") || !(key.starts_with("include.") || key.starts_with("includeif."))) continue;
    const std::string value(entry.substr(nl + 1));
    if (value.empty() || value.starts_with("%(prefix)/")) continue;
    if (value.starts_with('~')) {
      // git read it, so it could expand it; a form that cannot be expanded here cannot be told.
      const auto expanded = expanded_include(value, home);
      if (!expanded) return std::nullopt;
      files.push_back(*expanded);
    } else {
      // A relative include is read from the folder of the file that names it.
      files.push_back(fs::path(value).is_absolute() ? fs::path(value) : file.parent_path() / value);
    }
  }
  return files;
}

// Whether `target` (a real path) is a file git reads or runs as the repository's own: within the git
// folder of the repository holding it, wherever a `.git` file points (a bare folder beside the work
// tree, a worktree's folder), the common folder of a worktree, and the hooks folder
// `core.hooksPath` names, with what the hooks there run (see hooks_run); or one of the
// configuration files git reads for it (see git_configuration_files). git itself is asked, from the
// nearest folder that exists, so that its own reading of `.git` files, relative hook paths and
// included configuration is the one judged. Anything but git's plain "not a git repository" (no git
// answer in time, a repository it will not read) counts as such a file. What the hooks run says
// why, and names the repository by the top of its work tree.
Judgement in_git_folders(const fs::path& target) {
  const Judgement yes{true, {}, {}};
  std::error_code ec;
  // git is asked from the nearest real folder: a link to a folder is judged from the folder that
  // holds it, not from where it leads.
  fs::path start = target;
  while (!start.empty() && start != start.root_path() && !fs::is_directory(fs::symlink_status(start, ec)))
    start = start.parent_path();
  auto run = run_git(
      {"-C", start.string(), "rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir", "--git-path", "hooks", "--show-cdup"});
  // Without git nothing runs a hook; any other failure to start it cannot tell.
  if (run.missing) return {};
  if (!run.out) return yes;
  const auto covered = [&](const std::vector<fs::path>& folders) {
    for (const auto& f : folders) {
      const fs::path real = fs::weakly_canonical(f, ec);
      if (ec || real == target || inside(target, real)) return true;
    }
    return false;
  };
  if (!run.out->status.success()) {
    if (run.out->stderr_text.find("not a git repository") == std::string::npos) return yes;
    // Outside any repository git still reads the user's and the system's files.
    const auto files = git_configuration_files(start, std::nullopt);
    return {!files || covered(*files), {}, {}};
  }
  std::vector<fs::path> folders;
  std::string_view rest = run.out->stdout_text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return yes;  // not git's lines
    folders.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl + 1);
  }
  // A fourth line, the way up to the top of the work tree, unless there is none (a bare
  // repository, or within the git folder).
  std::optional<fs::path> top;
  if (folders.size() == 4) {
    std::string up = folders[3].string();
    while (up.ends_with('/')) up.pop_back();
    top = fs::weakly_canonical(up.empty() ? start : start / up, ec);
    if (ec) return yes;
    folders.pop_back();
  }
  if (folders.size() != 3) return yes;
  if (covered(folders) || covered(hooks_run(folders[2]))) return yes;
  auto hooks = hooks_reach(folders[2], top, target);
  const auto said = [&] { return Judgement{true, std::move(hooks.why), (top ? *top : fs::weakly_canonical(folders[1], ec)).string(), hooks.writes_only}; };
  if (hooks.covers && !hooks.writes_only) return said();
  // What git reads as its configuration holds for a read too, whatever a hook's program may load.
  if (const auto files = git_configuration_files(start, folders[0]); !files || covered(*files)) return yes;
  return hooks.covers ? said() : Judgement{};
}

// Whether writing `target` (a real path inside the real working folder `base`) could make a folder
// git would take for a git folder of its own, whose configuration and hooks it then reads and runs:
// a `config` or `HEAD`, anything under an `objects/` or `refs/` folder, or anything in a folder
// below the working folder that already holds a `config`. (Within `.git/` asks already.)
bool makes_git_folder(const fs::path& target, const fs::path& base) {
  const auto rel = inside(target, base);
  if (!rel) return false;
  if (rel->filename() == "config" || rel->filename() == "HEAD") return true;
  const fs::path folders = rel->parent_path();
  for (const auto& part : folders)
    if (part == "objects" || part == "refs") return true;
  std::error_code ec;
  for (fs::path up = base / folders; up != base && inside(up, base); up = up.parent_path())
    if (fs::is_regular_file(up / "config", ec)) return true;
  return false;
}
}  // namespace

Judgement judge(const std::string& path, const std::string& folder) {
  std::vector<fs::path> links;
  const auto target = real_target(path, folder, &links);
  if (!target) return {true, {}, {}};
  if (const auto base = real_folder(folder); base && makes_git_folder(*target, *base)) return {true, {}, {}};
  // The first answer that holds for a read too, else the first for a write.
  Judgement out;
  const auto found = [&](Judgement j) {
    if (j.reads_or_runs && (!out.reads_or_runs || (out.writes_only && !j.writes_only))) out = std::move(j);
    return out.reads_or_runs && !out.writes_only;
  };
  if (found(in_git_folders(*target))) return out;
  // Each link on the way is judged where it is as well: what runs a file by its name (a hook, a
  // program on PATH, a package by its folder in `node_modules`) runs through the link.
  for (const auto& at : links)
    if (found(in_git_folders(at))) return out;
  return out;
}

}  // namespace kivo::git_reach
