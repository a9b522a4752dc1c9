#include "core/party/approvals.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fmt/core.h>
#include <fnmatch.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <set>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/json_nesting.hpp"
#include "base/process.hpp"
#include "base/time.hpp"
#include "base/url.hpp"
#include "db/party/query.hpp"

namespace kivo::party {

namespace fs = std::filesystem;
using transport::ApprovalDecision;

namespace {
constexpr std::string_view kDecisionNames[] = {"allow_once", "allow_always", "deny", "deny_and_stop", "allow_rule"};
constexpr std::string_view kDecisionLabels[] = {"Allow once", "Allow always", "Deny", "Refuse and stop",
                                                "Allow commands like this from now on"};
// The kernel's own bound on the links one path may pass through.
constexpr int kMaxLinks = 40;
// How long git may take to name a repository's folders.
constexpr auto kGitLimit = std::chrono::seconds(10);
}  // namespace

std::string_view approval_decision_name(ApprovalDecision decision) { return kDecisionNames[static_cast<size_t>(decision)]; }

std::optional<ApprovalDecision> approval_decision_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kDecisionNames); ++i)
    if (kDecisionNames[i] == name) return static_cast<ApprovalDecision>(i);
  return std::nullopt;
}

std::string approval_choice_label(ApprovalDecision decision) { return std::string(kDecisionLabels[static_cast<size_t>(decision)]); }

namespace {
// Where a command runs, by its real path: the folder the request names (Codex's `cwd`), else the
// working folder. Empty when neither is known.
std::string command_folder(const transport::ApprovalRequested& request, const std::string& folder) {
  const std::string named = request.kind == transport::ApprovalKind::Command && request.path && !request.path->empty() ? *request.path : folder;
  if (named.empty()) return {};
  if (auto real = real_target(named, folder)) return real->string();
  return named;
}
}  // namespace

namespace {
// Every path a request touches, as where it really leads (a command's own path is the folder it
// runs in, not one it touches).
std::vector<std::string> touched_paths(const transport::ApprovalRequested& request, const std::string& folder) {
  std::vector<std::string> out;
  if (request.kind == transport::ApprovalKind::Command) return out;
  std::vector<std::string> named;
  if (request.path) named.push_back(*request.path);
  named.insert(named.end(), request.other_paths.begin(), request.other_paths.end());
  for (const auto& p : named) {
    if (p.empty()) continue;
    const auto real = folder.empty() ? std::nullopt : real_target(p, folder);
    out.push_back(real ? real->string() : p);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::string_view between, std::string_view last = {}) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += i + 1 == parts.size() && !last.empty() ? last : between;
    out += parts[i];
  }
  return out;
}
}  // namespace

std::string approval_subject(const transport::ApprovalRequested& request, const std::string& folder) {
  const bool command = request.command && !request.command->empty();
  const bool host = request.host && !request.host->empty();
  // A command (or a command's reach over the network) is granted where it runs: the same words in
  // another folder are asked again.
  const bool runs = command || request.kind == transport::ApprovalKind::Command;
  if (runs && !command && !host) return {};
  std::vector<std::string> parts;
  if (command) parts.push_back(*request.command);
  if (runs)
    if (const std::string where = command_folder(request, folder); !where.empty()) parts.push_back("in " + where);
  // A link moved after the grant is not covered: paths are granted as where they really lead.
  for (auto& p : touched_paths(request, folder)) parts.push_back(std::move(p));
  // The host it reaches goes with the rest: a request naming paths and a host is granted both.
  if (host) parts.push_back(parts.empty() ? *request.host : "to " + *request.host);
  return joined(parts, "\n");
}

std::string approval_always_covers(const transport::ApprovalRequested& request, const std::string& folder) {
  if (folder.empty() || approval_subject(request, folder).empty()) return {};
  const bool command = request.command && !request.command->empty();
  const bool runs = command || request.kind == transport::ApprovalKind::Command;
  const std::string host = request.host && !request.host->empty() ? approval_host_label(*request.host) : std::string();
  const auto paths = touched_paths(request, folder);
  std::string what;
  std::vector<std::string> other;  // what, named otherwise, asks again
  if (command) {
    what = fmt::format("\"{}\"", *request.command);
    other.emplace_back("command");
  }
  if (runs) {
    what += (what.empty() ? host + " from " : " in ") + command_folder(request, folder);
    other.emplace_back("folder");
  }
  if (!paths.empty()) {
    what += (what.empty() ? "" : " on ") + joined(paths, ", ");
    other.emplace_back("file");
  }
  if (!host.empty()) {
    if (command || !runs) what += what.empty() ? host : (command ? ", reaching " : " and ") + host;
    other.emplace_back("host");
  }
  return fmt::format("Allow always: {}. Another {} asks again.", what, joined(other, ", ", " or "));
}

std::string approval_host_label(const std::string& host) {
  // The name and its ":port" (an IPv6 address in brackets is left as it is).
  if (host.starts_with('[')) return host;
  const size_t colon = host.rfind(':');
  const std::string name = host.substr(0, colon), port = colon == std::string::npos ? std::string() : host.substr(colon);
  const bool ascii = std::ranges::none_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const auto ascii_form = ascii ? std::optional(name) : base::idna_to_ascii(name);
  const auto unicode_form = base::idna_to_unicode(ascii_form.value_or(name));
  // Both forms shown only where they differ, the one a connection uses first.
  if (!ascii_form || !unicode_form || *unicode_form == *ascii_form) return host;
  return fmt::format("{}{} ({}{})", *ascii_form, port, *unicode_form, port);
}

std::string approval_working_folder(const transport::TransportRequest& request) { return request.working_directory.value_or(""); }

namespace {
// real_target's walk; every link it passes is added to `links` where it lies, by the real path of
// its folder.
std::optional<fs::path> walk_to_target(const std::string& path, const std::string& folder, std::vector<fs::path>* links) {
  if (path.empty()) return std::nullopt;
  fs::path named(path);
  if (!named.is_absolute()) {
    if (folder.empty() || !fs::path(folder).is_absolute()) return std::nullopt;
    named = fs::path(folder) / named;
  }
  // The components still to walk, the next one last.
  std::vector<fs::path> rest;
  const auto push_front = [&](const fs::path& p) {
    std::vector<fs::path> parts(p.begin(), p.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
  };
  push_front(named);
  fs::path out = "/";
  bool missing = false;  // below a component that does not exist, nothing can be a link
  int passed = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    fs::path next = out / part;
    if (!missing) {
      std::error_code ec;
      const auto st = fs::symlink_status(next, ec);
      if (st.type() == fs::file_type::not_found) {
        missing = true;
      } else if (ec) {
        return std::nullopt;
      } else if (fs::is_symlink(st)) {
        if (++passed > kMaxLinks) return std::nullopt;
        if (links) links->push_back(next);
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return std::nullopt;
        if (target.is_absolute()) out = "/";
        push_front(target);
        continue;
      }
    }
    out = std::move(next);
  }
  return out;
}
}  // namespace

std::optional<fs::path> real_target(const std::string& path, const std::string& folder) { return walk_to_target(path, folder, nullptr); }

namespace {
// Where an absolute path leads, each link read from the folder that holds it, a link whose file is
// not there yet included (what gets written through it): none when that cannot be told.
std::optional<fs::path> leads_to(const fs::path& path) { return walk_to_target(path.string(), "", nullptr); }

// `target` relative to `base`, both real; none when it lies outside.
std::optional<fs::path> inside(const fs::path& target, const fs::path& base) {
  const auto rel = target.lexically_relative(base);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

std::optional<fs::path> real_folder(const std::string& folder) {
  if (folder.empty() || !fs::path(folder).is_absolute()) return std::nullopt;
  std::error_code ec;
  auto real = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return real;
}

bool names_configuration(const fs::path& p) {
  static constexpr std::string_view kFolders[] = {".claude", ".codex", ".opencode", ".git"};
  static constexpr std::string_view kFiles[] = {"opencode.json", "opencode.jsonc", ".mcp.json"};
  for (const auto& part : p)
    if (std::ranges::find(kFolders, part.native()) != std::end(kFolders)) return true;
  return std::ranges::find(kFiles, p.filename().native()) != std::end(kFiles);
}
}  // namespace

bool path_within_folder(const std::string& path, const std::string& folder) {
  const auto base = real_folder(folder);
  const auto target = real_target(path, folder);
  return base && target && inside(*target, *base);
}

namespace {
// A file that is also another name elsewhere: writing it writes that one too, wherever it is.
bool hard_linked(const fs::path& target) {
  struct stat st {};
  return ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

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

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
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

// What the hooks in `hooks` run beyond themselves: husky's stubs (its `core.hooksPath` is
// `.husky/_`) run the hook of their name in the folder above, the user's husky start-up file, and
// put `node_modules/.bin` of the folder holding `.husky` first on the hooks' PATH; a hook that is a
// link runs what it leads to.
std::vector<fs::path> hooks_run(const fs::path& hooks) {
  std::vector<fs::path> out;
  if (hooks.filename() == "_") {
    out.push_back(hooks.parent_path());
    out.push_back(hooks.parent_path().parent_path() / "node_modules/.bin");
    if (const std::string home = env_or("HOME", ""); !home.empty())
      out.push_back(fs::path(env_or("XDG_CONFIG_HOME", home + "/.config")) / "husky/init.sh");
  }
  std::error_code ec;
  constexpr int kMaxHooks = 256;  // far more than git has hooks
  int seen = 0;
  for (auto it = fs::directory_iterator(hooks, ec); !ec && it != fs::directory_iterator() && seen < kMaxHooks; it.increment(ec), ++seen)
    if (it->is_symlink(ec))
      if (const auto real = leads_to(it->path())) out.push_back(*real);
  return out;
}

// A glob of a script: the real folder its first part with a pattern is read in, and its parts from
// that one on.
struct HookGlob {
  fs::path base;
  std::vector<std::string> parts;

  bool matches(const fs::path& target) const;
  auto operator<=>(const HookGlob&) const = default;
};

bool glob_part(std::string_view part) { return part.find_first_of("*?[") != std::string_view::npos; }

// Whether the parts `names` match the patterns `parts`, a `**` taking any number of them. Each other
// part takes exactly one name, so when a part fails only the latest `**` need take one name more:
// the pattern's time grows with parts times names, where trying every split at every `**` grew
// past any bound for a repository's `**/a/**/a/…` against a deep path.
bool glob_matches(std::span<const std::string> parts, std::span<const std::string> names) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t p = 0, n = 0, star = kNone, taken = 0;
  while (n < names.size()) {
    if (p < parts.size() && parts[p] == "**") {
      star = p++;
      taken = n;
    } else if (p < parts.size() && ::fnmatch(parts[p].c_str(), names[n].c_str(), 0) == 0) {
      ++p;
      ++n;
    } else if (star != kNone) {
      p = star + 1;
      n = ++taken;
    } else {
      return false;
    }
  }
  while (p < parts.size() && parts[p] == "**") ++p;
  return p == parts.size();
}

bool HookGlob::matches(const fs::path& target) const {
  const auto rel = inside(target, base);
  if (!rel) return false;
  std::vector<std::string> names;
  for (const auto& part : *rel) names.push_back(part.string());
  return glob_matches(parts, names);
}

// What the repository's hooks invoke inside its work tree, read from their own text: every file of
// the hooks folder (but git's samples) and, in husky's layout, of the folder above it, then each
// file they name, read in turn. A word of a script names a file from the top of the work tree
// (where git runs a hook) and from the folder of the script (`$(dirname "$0")/x`); a glob names
// the files it matches, as they are and as they could be written later (a `**` part standing for
// any number of folders, as it does for the tools that read their own globs). A hook that runs a
// package manager, husky's (its stub puts `node_modules/.bin` first on PATH) or one that names
// `node_modules` also runs what the packages hold: the manifests and the package managers'
// settings anywhere in the work tree, everything in a `node_modules` or `.yarn` folder there, the
// files the links in `node_modules/.bin` lead to and the folders its packages' links lead to, and
// what the top manifest's scripts name. A link leads from the folder that holds it, to a file not
// yet there too. Text past the bounds of what is read cannot be told, and then every file of the
// repository asks.
struct HookReach {
  std::set<fs::path> files;    // these very files
  std::set<fs::path> folders;  // anything within these
  std::set<HookGlob> globs;    // what these match
  bool packages = false;
  bool untold = false;

  bool covers(const fs::path& target, const std::optional<fs::path>& top) const;
};

// The programs that run a package's scripts with its `node_modules/.bin` first on PATH.
constexpr std::string_view kPackageManagers[] = {"npm", "npx", "yarn", "pnpm", "pnpx"};
// The files by which they choose what runs (the manifest's scripts, npm's `script-shell` and
// `node-options`, yarn's `yarnPath`, Plug'n'Play's loader), and the folders whose files they run.
constexpr std::string_view kPackageFiles[] = {"package.json", ".npmrc", ".yarnrc", ".yarnrc.yml", ".pnp.cjs", ".pnp.loader.mjs"};
constexpr std::string_view kPackageFolders[] = {"node_modules", ".yarn"};
// How much is read: files, the bytes of each, and links in `node_modules/.bin`.
constexpr size_t kMaxScripts = 256;
constexpr size_t kMaxScriptBytes = 1 << 20;
constexpr size_t kMaxBinLinks = 4096;
// How many folders' entries the globs of the hooks and scripts read, all of them together.
constexpr size_t kMaxGlobEntries = 16384;

bool HookReach::covers(const fs::path& target, const std::optional<fs::path>& top) const {
  if (untold || files.contains(target)) return true;
  for (const auto& f : folders)
    if (f == target || inside(target, f)) return true;
  for (const auto& g : globs)
    if (g.matches(target)) return true;
  if (!packages || !top) return false;
  const auto rel = inside(target, *top);
  if (!rel) return false;
  if (std::ranges::find(kPackageFiles, rel->filename().native()) != std::end(kPackageFiles)) return true;
  for (const auto& part : *rel)
    if (std::ranges::find(kPackageFolders, part.native()) != std::end(kPackageFolders)) return true;
  return false;
}

class HookReader {
 public:
  HookReader(const fs::path& hooks, const std::optional<fs::path>& top) : top_(top) {
    read_folder(hooks);
    if (hooks.filename() == "_") {
      reach_.packages = true;
      read_folder(hooks.parent_path());
    }
    drain();
    if (reach_.packages && top_ && !reach_.untold) {
      read_manifest(*top_ / "package.json");
      bin_links(*top_ / "node_modules/.bin");
      package_links(*top_ / "node_modules");
      drain();
    }
  }
  HookReach take() { return std::move(reach_); }

 private:
  std::optional<fs::path> top_;
  HookReach reach_;
  std::vector<std::pair<fs::path, fs::path>> queue_;  // a script to read, and the folder it names from
  std::set<fs::path> queued_;
  size_t read_ = 0;
  size_t glob_entries_ = 0;
  size_t brace_words_ = 0;
  // The longest word that can name a file, and how many words the braces of one word, and of all
  // the words read, stand for.
  static constexpr size_t kLongestWord = 4096;
  static constexpr size_t kMaxBraceChoices = 256;
  static constexpr size_t kMaxBraceChoicesRead = 16384;

  // A file that runs: covered where it is named and where it leads, and read when it is a hook or
  // a script of the work tree (the packages' own files are covered whole).
  void runs(const fs::path& named, bool hook = false) {
    if (!can_name_a_file(named)) return;
    const auto real = leads_to(named);
    // A folder that cannot be read cannot be told.
    if (!real) return void(reach_.untold = true);
    std::error_code ec;
    const auto st = fs::status(*real, ec);
    // Below a file nothing can be written.
    if (ec == std::errc::not_a_directory) return;
    reach_.files.insert(*real);
    reach_.files.insert(named.lexically_normal());
    if (!hook && !in_scripts(*real)) return;
    if (fs::is_regular_file(st) && queued_.insert(*real).second) queue_.emplace_back(*real, named.parent_path());
  }

  // A path longer than the system takes, or with a part longer than a file's name can be, names
  // no file: nothing can be written there, and asking the system about it only fails.
  static bool can_name_a_file(const fs::path& p) {
    if (p.native().size() >= PATH_MAX) return false;
    return std::ranges::all_of(p, [](const fs::path& part) { return part.native().size() <= NAME_MAX; });
  }

  bool in_scripts(const fs::path& real) const {
    const auto rel = top_ ? inside(real, *top_) : std::nullopt;
    if (!rel) return false;
    for (const auto& part : *rel)
      if (std::ranges::find(kPackageFolders, part.native()) != std::end(kPackageFolders)) return false;
    return true;
  }

  void read_folder(const fs::path& folder) {
    std::error_code ec;
    size_t seen = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (++seen > kMaxScripts) return void(reach_.untold = true);
      if (it->path().extension() == ".sample" || it->is_directory(ec)) continue;
      runs(it->path(), true);
    }
  }

  void drain() {
    while (!queue_.empty() && !reach_.untold) {
      auto [file, from] = std::move(queue_.back());
      queue_.pop_back();
      if (++read_ > kMaxScripts) return void(reach_.untold = true);
      auto text = base::read_regular_file(file, kMaxScriptBytes);
      if (!text) return void(reach_.untold = true);
      if (text->find('\0') != std::string::npos) continue;  // a program, not a script
      named_in(*text, from);
    }
  }

  // The words of a script, split where the shell splits them and at its quotes, expansions and
  // assignments: what is left of a path names it. Each line is a command of its own, but for a
  // line that ends with a backslash, which the shell reads on into the next one. A word's braces
  // are read as the shell reads them (see braced).
  void named_in(std::string_view text, const fs::path& from) {
    static constexpr std::string_view kBreaks = " \t\r\n;&|()<>'\"`$=:\\";
    std::string joined;
    if (text.find("\\\n") != std::string_view::npos) {
      // A backslash takes the character after it as it is (another backslash too); before a
      // newline, both go.
      joined.reserve(text.size());
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
          joined += text[i];
          continue;
        }
        if (text[i + 1] != '\n') joined.append(text.substr(i, 2));
        ++i;
      }
      text = joined;
    }
    for (size_t i = text.find_first_not_of(kBreaks); i != std::string_view::npos; i = text.find_first_not_of(kBreaks, i)) {
      const size_t end = std::min(text.find_first_of(kBreaks, i), text.size());
      braced(text.substr(i, end - i), from);
      i = end;
    }
  }

  // A word with braces stands for each of its choices (`src/*.{js,ts}`, as the shell and the tools
  // that read their own globs take it), and what is left of the braces splits it further, as it
  // did before they were read (`${HOME}` leaves `HOME`, `a,b` both). A word of more choices than
  // are read cannot be told.
  void braced(std::string_view w, const fs::path& from) {
    static constexpr std::string_view kBraces = "{},";
    std::vector<std::string> choices;
    if (w.size() > kLongestWord) choices.emplace_back(w);
    else if (!brace_choices(std::string(w), choices)) return void(reach_.untold = true);
    for (const std::string& choice : choices) {
      const std::string_view c = choice;
      for (size_t i = c.find_first_not_of(kBraces); i != std::string_view::npos; i = c.find_first_not_of(kBraces, i)) {
        const size_t end = std::min(c.find_first_of(kBraces, i), c.size());
        word(c.substr(i, end - i), from);
        i = end;
      }
    }
  }

  // The words `s` stands for, the first group of braces with a comma at its own level (a group
  // without one, or without its close, is kept as it is) read first, then the rest of each choice;
  // false past kMaxBraceChoices of them, for one word or for all the words read.
  bool brace_choices(const std::string& s, std::vector<std::string>& out) {
    // One pass pairs each brace with its close and counts the commas at each group's own level.
    std::vector<size_t> opens, close(s.size(), std::string::npos), commas(s.size(), 0);
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '{') opens.push_back(i);
      else if (s[i] == ',' && !opens.empty()) ++commas[opens.back()];
      else if (s[i] == '}' && !opens.empty()) {
        close[opens.back()] = i;
        opens.pop_back();
      }
    }
    for (size_t open = 0; open < s.size(); ++open) {
      if (close[open] == std::string::npos || commas[open] == 0) continue;
      const std::string prefix = s.substr(0, open), suffix = s.substr(close[open] + 1);
      int depth = 0;
      size_t start = open + 1;
      for (size_t i = open + 1; i <= close[open]; ++i) {
        if (s[i] == '{') ++depth;
        else if (s[i] == '}' && depth > 0) --depth;
        else if ((s[i] == ',' && depth == 0) || i == close[open]) {
          if (!brace_choices(prefix + s.substr(start, i - start) + suffix, out)) return false;
          start = i + 1;
        }
      }
      return true;
    }
    if (out.size() >= kMaxBraceChoices || ++brace_words_ > kMaxBraceChoicesRead) return false;
    out.push_back(s);
    return true;
  }

  void word(std::string_view w, const fs::path& from) {
    if (w.size() > kLongestWord) return;
    const std::string name = fs::path(w).filename().string();
    if (std::ranges::find(kPackageManagers, name) != std::end(kPackageManagers) || w.find("node_modules") != std::string_view::npos)
      reach_.packages = true;
    if (w.find('/') == std::string_view::npos && w.find('.') == std::string_view::npos) return;  // a command or a plain word
    std::string rel(w);
    while (rel.starts_with("./")) rel.erase(0, 2);
    if (glob_part(rel)) return glob(rel, from);
    for (const auto& base : bases(rel, from)) runs(base);
  }

  // A glob read from the top and from the script's folder (as it stands when absolute): each file
  // it matches runs, and so would one written later that it matches.
  void glob(const std::string& pattern, const fs::path& from) {
    fs::path prefix;
    std::vector<std::string> parts;
    for (const auto& part : fs::path(pattern).relative_path()) {
      if (part.empty()) continue;
      if (parts.empty() && !glob_part(part.native())) prefix /= part;
      else parts.push_back(part.string());
    }
    std::vector<fs::path> bases;
    if (pattern.starts_with('/')) bases.push_back("/" / prefix);
    else {
      if (top_) bases.push_back(*top_ / prefix);
      bases.push_back(from / prefix);
    }
    for (const auto& base : bases) {
      fs::path whole = base;
      for (const auto& part : parts) whole /= part;
      if (!can_name_a_file(whole)) continue;
      const auto real = leads_to(base);
      if (!real) return void(reach_.untold = true);
      HookGlob g{*real, parts};
      if (!reach_.globs.insert(g).second) continue;
      expand(g.base, g.parts);
    }
  }

  // The files that are there now and match `parts` from `folder`: each runs.
  void expand(const fs::path& folder, std::span<const std::string> parts) {
    if (reach_.untold) return;
    if (parts.empty()) return runs(folder);
    std::error_code ec;
    if (!glob_part(parts.front())) {
      if (fs::exists(folder / parts.front(), ec)) expand(folder / parts.front(), parts.subspan(1));
      return;
    }
    if (parts.front() == "**") expand(folder, parts.subspan(1));
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (++glob_entries_ > kMaxGlobEntries) return void(reach_.untold = true);
      const std::string name = it->path().filename().string();
      std::error_code entry;  // an entry that cannot be looked at is taken for a file
      if (parts.front() == "**") {
        // Any number of folders, never through a link (which could lead back up); a last `**`
        // matches every file below them too.
        if (it->is_directory(entry) && !it->is_symlink(entry)) expand(it->path(), parts);
        else if (parts.size() == 1) runs(it->path());
      } else if (::fnmatch(parts.front().c_str(), name.c_str(), 0) == 0) {
        if (parts.size() == 1 || it->is_directory(entry)) expand(it->path(), parts.subspan(1));
      }
      if (reach_.untold) return;
    }
  }

  // Where a named path leads: as it stands when absolute, and from the top and from the script's
  // folder (the absolute form of `$(dirname "$0")/x` is what is left of it).
  std::vector<fs::path> bases(const std::string& rel, const fs::path& from) const {
    std::vector<fs::path> out;
    if (rel.starts_with('/')) out.emplace_back(rel);
    const std::string_view relative = std::string_view(rel).substr(std::min(rel.find_first_not_of('/'), rel.size()));
    if (relative.empty()) return out;
    if (top_) out.push_back(*top_ / relative);
    out.push_back(from / relative);
    return out;
  }

  // The top manifest and what its scripts name, as a hook's words.
  void read_manifest(const fs::path& manifest) {
    std::error_code ec;
    if (!fs::exists(manifest, ec)) return;
    auto text = base::read_regular_file(manifest, kMaxScriptBytes);
    if (!text) return void(reach_.untold = true);
    const auto doc = base::json::parse_outside(*text, false);
    if (!doc.is_object()) return;  // npm runs nothing of a manifest it cannot read
    const auto scripts = doc.find("scripts");
    if (scripts == doc.end() || !scripts->is_object()) return;
    for (const auto& [_, line] : scripts->items())
      if (line.is_string()) named_in(line.get_ref<const std::string&>(), manifest.parent_path());
  }

  // npm's links to the packages' programs: what each leads to runs by its name.
  void bin_links(const fs::path& bin) {
    std::error_code ec;
    size_t seen = 0;
    for (auto it = fs::directory_iterator(bin, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (++seen > kMaxBinLinks) return void(reach_.untold = true);
      if (!it->is_symlink(ec)) continue;
      const auto real = leads_to(it->path());
      if (!real) return void(reach_.untold = true);
      reach_.files.insert(*real);
    }
  }

  // The packages that `node_modules` holds as links to their folders (a package of the user's own,
  // a workspace's, one linked by `npm link`, each `@scope/` one level down): what runs of them is
  // in the folder each leads to, read from `node_modules`.
  void package_links(const fs::path& modules) {
    std::error_code ec;
    size_t seen = 0;
    std::vector<fs::path> folders{modules};
    while (!folders.empty()) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (++seen > kMaxBinLinks) return void(reach_.untold = true);
        const std::string name = it->path().filename().string();
        if (it->is_symlink(ec)) {
          const auto real = leads_to(it->path());
          if (!real) return void(reach_.untold = true);
          reach_.folders.insert(*real);
        } else if (folder == modules && name.starts_with('@') && it->is_directory(ec)) {
          folders.push_back(it->path());
        }
      }
    }
  }
};

// Whether `target` (a real path) is a file git reads or runs as the repository's own: within the git
// folder of the repository holding it, wherever a `.git` file points (a bare folder beside the work
// tree, a worktree's folder), the common folder of a worktree, and the hooks folder
// `core.hooksPath` names, with what the hooks there run (see hooks_run); or one of the
// configuration files git reads for it (see git_configuration_files). git itself is asked, from the
// nearest folder that exists, so that its own reading of `.git` files, relative hook paths and
// included configuration is the one judged. Anything but git's plain "not a git repository" (no git
// answer in time, a repository it will not read) counts as such a file.
bool in_git_folders(const fs::path& target) {
  std::error_code ec;
  // git is asked from the nearest real folder: a link to a folder is judged from the folder that
  // holds it, not from where it leads.
  fs::path start = target;
  while (!start.empty() && start != start.root_path() && !fs::is_directory(fs::symlink_status(start, ec)))
    start = start.parent_path();
  auto run = run_git(
      {"-C", start.string(), "rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir", "--git-path", "hooks", "--show-cdup"});
  // Without git nothing runs a hook; any other failure to start it cannot tell.
  if (run.missing) return false;
  if (!run.out) return true;
  const auto covered = [&](const std::vector<fs::path>& folders) {
    for (const auto& f : folders) {
      const fs::path real = fs::weakly_canonical(f, ec);
      if (ec || real == target || inside(target, real)) return true;
    }
    return false;
  };
  if (!run.out->status.success()) {
    if (run.out->stderr_text.find("not a git repository") == std::string::npos) return true;
    // Outside any repository git still reads the user's and the system's files.
    const auto files = git_configuration_files(start, std::nullopt);
    return !files || covered(*files);
  }
  std::vector<fs::path> folders;
  std::string_view rest = run.out->stdout_text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) return true;  // not git's lines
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
    if (ec) return true;
    folders.pop_back();
  }
  if (folders.size() != 3) return true;
  if (covered(folders) || covered(hooks_run(folders[2]))) return true;
  if (HookReader(folders[2], top).take().covers(target, top)) return true;
  const auto files = git_configuration_files(start, folders[0]);
  return !files || covered(*files);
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

bool is_program_configuration(const std::string& path, const std::string& folder) {
  fs::path named(path);
  if (!named.is_absolute() && !folder.empty()) named = fs::path(folder) / named;
  if (names_configuration(named.lexically_normal())) return true;
  std::vector<fs::path> links;
  const auto target = walk_to_target(path, folder, &links);
  if (!target || names_configuration(*target) || hard_linked(*target)) return true;
  if (const auto base = real_folder(folder); base && makes_git_folder(*target, *base)) return true;
  if (in_git_folders(*target)) return true;
  // Each link on the way is judged where it is as well: what runs a file by its name (a hook, a
  // program on PATH, a package by its folder in `node_modules`) runs through the link.
  return std::ranges::any_of(links, [](const fs::path& at) { return names_configuration(at) || in_git_folders(at); });
}

std::vector<std::string> approval_paths(const transport::ApprovalRequested& request) {
  std::vector<std::string> out;
  if (request.real_path && !request.real_path->empty()) out.push_back(*request.real_path);
  if (request.path && !request.path->empty()) out.push_back(*request.path);
  for (const auto& p : request.other_paths)
    if (!p.empty()) out.push_back(p);
  return out;
}

namespace {
// A relative path names a file from a folder the program chose: the working folder, the top of
// the repository it is in (where OpenCode names its files from), or the root (OpenCode outside a
// repository). It is judged from each of them.
std::vector<std::string> judged_forms(const std::string& path, const std::string& folder) {
  if (fs::path(path).is_absolute()) return {path};
  std::vector<std::string> out{(fs::path(folder) / path).string(), (fs::path("/") / path).string()};
  std::error_code ec;
  for (fs::path up = fs::path(folder); !up.empty(); up = up.parent_path()) {
    if (fs::exists(up / ".git", ec)) {
      out.push_back((up / path).string());
      break;
    }
    if (up == up.parent_path()) break;
  }
  return out;
}
}  // namespace

std::optional<ApprovalDecision> standing_decision(db::harness::ApprovalPolicy policy, const std::vector<db::harness::ApprovalGrant>& grants,
                                                  const transport::ApprovalRequested& request, const std::string& folder) {
  using P = db::harness::ApprovalPolicy;
  using K = transport::ApprovalKind;
  if (policy == P::Deny) return ApprovalDecision::Deny;
  if (const std::string subject = approval_subject(request, folder); !subject.empty() && !folder.empty()) {
    const db::harness::ApprovalGrant mine{request.tool_name, subject, folder};
    if (std::ranges::find(grants, mine) != grants.end()) return ApprovalDecision::AllowOnce;
  }
  if (policy != P::AllowInFolder || (request.kind != K::Edit && request.kind != K::Read) || request.command) return std::nullopt;
  const auto paths = approval_paths(request);
  if (paths.empty()) return std::nullopt;
  for (const auto& named : paths)
    for (const auto& p : judged_forms(named, folder))
      if (!path_within_folder(p, folder) || is_program_configuration(p, folder)) return std::nullopt;
  return ApprovalDecision::AllowOnce;
}

std::vector<ApprovalDecision> offered_decisions(const transport::ApprovalRequested& request, const std::string& folder) {
  std::vector<ApprovalDecision> offered = request.choices;
  if (offered.empty()) offered = {ApprovalDecision::AllowOnce, ApprovalDecision::Deny};
  if (approval_subject(request, folder).empty() || folder.empty()) std::erase(offered, ApprovalDecision::AllowAlways);
  return offered;
}

std::string ApprovalDesk::open() {
  std::string key = base::uuid_v4();
  std::lock_guard l(mu_);
  pending_.emplace(key, std::nullopt);
  return key;
}

bool ApprovalDesk::answer(const std::string& key, ApprovalDecision decision) {
  {
    std::lock_guard l(mu_);
    auto it = pending_.find(key);
    if (it == pending_.end() || it->second) return false;
    it->second = decision;
  }
  cv_.notify_all();
  return true;
}

std::optional<ApprovalDecision> ApprovalDesk::wait(const std::string& key, std::chrono::milliseconds limit, std::stop_token stop) {
  std::unique_lock l(mu_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  cv_.wait_until(l, stop, deadline, [&] {
    auto it = pending_.find(key);
    return it == pending_.end() || it->second.has_value();
  });
  std::optional<ApprovalDecision> out;
  if (auto it = pending_.find(key); it != pending_.end()) {
    out = it->second;
    pending_.erase(it);
  }
  return out;
}

size_t ApprovalDesk::waiting() const {
  std::lock_guard l(mu_);
  return pending_.size();
}

}  // namespace kivo::party

// The store of the standing policy and the grants (kivo.db), kept with the path that reads them.
namespace kivo::db::harness {

using db::party::detail::ListPrefixes;
using db::party::detail::read_list;
using db::party::detail::read_one;
using db::party::detail::write;

namespace {
constexpr std::string_view kNames[] = {"ask", "allow_in_folder", "deny"};

SqlResult<std::string> text_from_row(const Statement& s, int) {
  RowReader r(s);
  std::string t = r.text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return t;
}

SqlResult<ApprovalGrant> grant_from_row(const Statement& s, int) {
  RowReader r(s);
  ApprovalGrant g;
  g.tool_name = r.text();
  g.subject = r.text();
  g.folder = r.text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return g;
}
}  // namespace

std::string_view approval_policy_name(ApprovalPolicy policy) { return kNames[static_cast<size_t>(policy)]; }

std::optional<ApprovalPolicy> approval_policy_from_name(std::string_view name) {
  for (size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return static_cast<ApprovalPolicy>(i);
  return std::nullopt;
}

HvExpected<ApprovalPolicy> get_approval_policy(KivoDb& db, const std::string& harness_id) {
  auto row = read_one(db.conn(), "SELECT policy FROM harness_approval_policy WHERE harness_id = ?", "Get approval policy error: ",
                      text_from_row, harness_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return ApprovalPolicy::Ask;
  // A value this version does not know asks, the safe reading.
  return approval_policy_from_name(**row).value_or(ApprovalPolicy::Ask);
}

HvExpected<void> set_approval_policy(KivoDb& db, const std::string& harness_id, ApprovalPolicy policy) {
  return write(db.conn(),
               "INSERT INTO harness_approval_policy (harness_id, policy, updated_at) VALUES (?, ?, ?) "
               "ON CONFLICT(harness_id) DO UPDATE SET policy = excluded.policy, updated_at = excluded.updated_at",
               "Set approval policy error: ", harness_id, std::string(approval_policy_name(policy)), base::rfc3339_now());
}

HvExpected<std::vector<ApprovalGrant>> get_approval_grants(KivoDb& db, const std::string& harness_id) {
  return read_list(db.conn(), "SELECT tool_name, subject, folder FROM harness_approval_grants WHERE harness_id = ? ORDER BY rowid",
                   ListPrefixes{"Get approval grants error: ", "Get approval grants error: ", "Get approval grants error: "},
                   grant_from_row, harness_id);
}

HvExpected<void> add_approval_grant(KivoDb& db, const std::string& harness_id, const ApprovalGrant& grant) {
  return write(db.conn(),
               "INSERT INTO harness_approval_grants (harness_id, folder, tool_name, subject, created_at) VALUES (?, ?, ?, ?, ?) "
               "ON CONFLICT(harness_id, folder, tool_name, subject) DO NOTHING",
               "Add approval grant error: ", harness_id, grant.folder, grant.tool_name, grant.subject, base::rfc3339_now());
}

HvExpected<void> clear_approval_grants(KivoDb& db, const std::string& harness_id) {
  return write(db.conn(), "DELETE FROM harness_approval_grants WHERE harness_id = ?", "Clear approval grants error: ", harness_id);
}

}  // namespace kivo::db::harness
