#include "git_reach/hooks.hpp"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fnmatch.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

#include "base/fs.hpp"
#include "base/json_nesting.hpp"
#include "core/git_reach/paths.hpp"
#include "core/git_reach/shell.hpp"
#include "git_reach/programs.hpp"

namespace kivo::git_reach::detail {

namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::optional<fs::path> leads_to(const fs::path& path) { return real_target(path.string(), ""); }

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

namespace {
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
// (where git runs a hook), from the folder of the script (`$(dirname "$0")/x`) and from each folder
// it changes to; a glob names the files it matches, as they are and as they could be written later
// (a `**` part standing for any number of folders, as it does for the tools that read their own
// globs). A link leads from the folder that holds it, to a file not yet there too.
//
// The commands of the hooks, of the scripts they run by sh, `.` or by their path, and of the
// manifests' scripts a package manager runs, are read for the programs they run. A program that
// finds files of its own beyond those it is named (node and its runners, python and its, a package
// manager, a script that changes folder) may load any file of its language anywhere in the work
// tree (see `loads`): those ask. A package manager, husky's layout (its stub puts `node_modules/.bin`
// first on PATH) or a script that names `node_modules` also runs what the packages hold: the
// manifests and the package managers' settings anywhere in the work tree, everything in a
// `node_modules` or `.yarn` folder there, the files the links in `node_modules/.bin` lead to and
// the folders its packages' links lead to, and what the scripts of the manifests it may run name
// (the top's, those of the folders a script changes to or names with `--prefix`, and their
// workspaces'). A program whose reach cannot be told (one of none of these kinds, a command made by
// an expansion, a program that is no script, a folder changed to by an expansion), like text past
// the bounds of what is read, makes every file of the repository ask.
struct HookReach {
  // What covers each: an index into `reasons`.
  std::map<fs::path, size_t> files;    // these very files
  std::map<fs::path, size_t> folders;  // anything within these
  std::map<HookGlob, size_t> globs;    // what these match
  std::map<Language, size_t> languages;
  std::optional<size_t> packages;
  std::optional<size_t> untold;
  std::vector<Reason> reasons;

  std::optional<size_t> covers(const fs::path& target, const std::optional<fs::path>& top) const;
};

// How much is read: files, the bytes of each, and links in `node_modules/.bin` and `node_modules`.
constexpr size_t kMaxScripts = 256;
constexpr size_t kMaxScriptBytes = 1 << 20;
constexpr size_t kMaxBinLinks = 4096;
// How many folders' entries the globs of the hooks and scripts read, all of them together.
constexpr size_t kMaxGlobEntries = 16384;
// How many paths the words of all the texts read may name (each is looked up where it leads).
constexpr size_t kMaxPaths = 1 << 15;
// How many folders one text may change to, and how deep shell text run by its own words (`sh -c`,
// `eval`, `find -exec`) may nest.
constexpr size_t kMaxFolders = 16;
constexpr int kMaxNesting = 16;

std::optional<size_t> HookReach::covers(const fs::path& target, const std::optional<fs::path>& top) const {
  if (untold) return untold;
  if (const auto it = files.find(target); it != files.end()) return it->second;
  for (const auto& [f, why] : folders)
    if (f == target || inside(target, f)) return why;
  for (const auto& [g, why] : globs)
    if (g.matches(target)) return why;
  if (!top) return std::nullopt;
  const auto rel = inside(target, *top);
  if (!rel) return std::nullopt;
  for (const auto& [language, why] : languages)
    if (loads(language, *rel)) return why;
  if (packages && package_file(*rel)) return packages;
  return std::nullopt;
}

class HookReader {
 public:
  HookReader(const fs::path& hooks, const std::optional<fs::path>& top) : top_(top) {
    const bool husky = hooks.filename() == "_";
    if (husky) reach_.packages = reason({Reason::Kind::Husky, {}});
    read_folder(hooks, false);
    if (husky) read_folder(hooks.parent_path(), true);
    drain();
    // The manifests a package manager may run, each read once, what their scripts name, and the
    // commands of the scripts a package manager's command runs, as they become known.
    size_t next = 0;
    while (top_ && !reach_.untold) {
      bool more = false;
      if (reach_.packages && !manifests_read_.contains(*top_)) {
        read_manifest(*top_);
        more = true;
      } else if (reach_.packages && next < manifest_folders_.size()) {
        const fs::path& folder = manifest_folders_[next++];
        // Only the work tree's own manifests are read: the others' files cannot be written here.
        if (const auto real = leads_to(folder); real && (*real == *top_ || inside(*real, *top_))) read_manifest(*real);
        more = true;
      }
      for (auto& m : manifests_) more = run_scripts(m) || more;
      drain();
      if (!more) break;
    }
  }
  HookReach take() { return std::move(reach_); }

 private:
  // How a script is read: for the files its words name; as shell text, for its commands too; as a
  // program run by its path, by the interpreter its first line names.
  enum Mode : unsigned { kWords = 0, kShell = 1, kExec = 2 };
  struct Script {
    fs::path file;
    fs::path from;  // the folder it names files from
    unsigned mode = kWords;
    Origin origin;
    bool hook = false;  // a hook's own text: its lines are what it runs
  };
  // The text being read: where its words name files from (its own folder first, then those it
  // changes to), and where what it runs comes from.
  struct Text {
    std::string_view text;
    std::vector<fs::path> froms;
    Origin origin;
    bool hook = false;
    std::set<std::string> functions;
    std::set<std::string, std::less<>> words;  // the words already read for what they name
    std::optional<fs::path> folder;           // the folder its last `cd` went to
  };

  std::optional<fs::path> top_;
  HookReach reach_;
  std::map<Reason, size_t> reason_at_;
  std::vector<Script> queue_;
  std::map<fs::path, unsigned> queued_;  // the modes each was read in
  std::set<fs::path> manifests_read_;
  std::vector<fs::path> manifest_folders_;
  std::optional<Origin> manager_;  // where the first package manager was run
  // A manifest's scripts, by name, and those whose commands were read.
  struct Manifest {
    fs::path folder;
    std::vector<std::pair<std::string, std::string>> scripts;
    std::set<std::string> read;
  };
  std::vector<Manifest> manifests_;
  std::set<std::string> scripts_run_;  // the scripts a package manager's command runs, by name
  bool all_scripts_ = false;           // ... or all of them, where that cannot be told
  Text* text_ = nullptr;
  bool manifest_text_ = false;  // the text is a manifest's script, run in the manifest's folder
  size_t at_ = 0;  // where in the text the word or command being read is
  size_t read_ = 0;
  size_t glob_entries_ = 0;
  size_t brace_words_ = 0;
  size_t bin_links_ = 0;
  size_t package_links_ = 0;
  size_t paths_ = 0;
  int nesting_ = 0;
  // The longest word that can name a file, and how many words the braces of one word, and of all
  // the words read, stand for.
  static constexpr size_t kLongestWord = 4096;
  static constexpr size_t kMaxBraceChoices = 256;
  static constexpr size_t kMaxBraceChoicesRead = 16384;

  size_t reason(const Reason& r) {
    const auto [it, fresh] = reason_at_.try_emplace(r, reach_.reasons.size());
    if (fresh) reach_.reasons.push_back(r);
    return it->second;
  }

  // Where what is being read comes from: a hook's own line, or the hook's line that led to it.
  Origin origin() const {
    if (!text_) return {};
    if (!text_->hook) return text_->origin;
    const std::string_view t = text_->text;
    const size_t at = std::min(at_, t.size());
    // The line around it, no more than a card shows of it.
    constexpr size_t kAround = 200;
    const size_t from = at > kAround ? at - kAround : 0;
    const size_t nl = t.substr(from, at - from).rfind('\n');
    const size_t start = nl == std::string_view::npos ? from : from + nl + 1;
    const size_t end = at + std::min(t.substr(at, kAround).find('\n'), t.substr(at, kAround).size());
    return {text_->origin.hook, shown_line(t.substr(start, end - start))};
  }

  size_t here(Reason::Kind kind) { return reason({kind, origin()}); }
  void untold(Reason::Kind kind = Reason::Kind::Untold) {
    if (!reach_.untold) reach_.untold = here(kind);
  }
  void untold(const Origin& from) {
    if (!reach_.untold) reach_.untold = reason({Reason::Kind::Untold, from});
  }
  void unread() { untold(Reason::Kind::Unread); }
  void language(Language l, bool tests) {
    if (!reach_.languages.contains(l)) reach_.languages.emplace(l, reason({Reason::Kind::Loads, origin(), l, tests}));
  }
  void packages() {
    if (!manager_) manager_ = origin();
    if (!reach_.packages) reach_.packages = here(Reason::Kind::Packages);
  }

  // A file that runs: covered where it is named and where it leads, and read when it is a hook or
  // a script of the work tree (the packages' own files are covered whole) in `mode` (see Mode).
  void runs(const fs::path& named, unsigned mode = kWords, std::optional<Origin> hook = std::nullopt) {
    if (!can_name_a_file(named)) return;
    if (++paths_ > kMaxPaths) return unread();
    const auto real = leads_to(named);
    // A folder that cannot be read cannot be told.
    if (!real) return unread();
    std::error_code ec;
    const auto st = fs::status(*real, ec);
    // Below a file nothing can be written.
    if (ec == std::errc::not_a_directory) return;
    const size_t why = here(Reason::Kind::Runs);
    reach_.files.emplace(*real, why);
    reach_.files.emplace(named.lexically_normal(), why);
    if (!hook && !in_scripts(*real)) {
      // A package's program run by its path is node's.
      if (mode != kWords && top_ && inside(*real, *top_)) language(Language::Node, false);
      return;
    }
    if (!fs::is_regular_file(st)) return;
    auto [it, fresh] = queued_.try_emplace(*real, mode);
    if (!fresh && (it->second | mode) == it->second) return;
    it->second |= mode;
    queue_.push_back({*real, named.parent_path(), it->second, hook ? *hook : origin(), hook.has_value()});
  }

  // A path longer than the system takes, or with a part longer than a file's name can be, names
  // no file: nothing can be written there, and asking the system about it only fails.
  static bool can_name_a_file(const fs::path& p) {
    if (p.native().size() >= PATH_MAX) return false;
    return std::ranges::all_of(p, [](const fs::path& part) { return part.native().size() <= NAME_MAX; });
  }

  bool in_scripts(const fs::path& real) const {
    const auto rel = top_ ? inside(real, *top_) : std::nullopt;
    return rel && !in_package_folder(*rel);
  }

  // The files of a hooks folder, by name: git's hooks run as programs (husky's tracked hooks,
  // `husky`, as shell text), the rest read for their words.
  void read_folder(const fs::path& folder, bool husky) {
    std::error_code ec;
    std::vector<fs::path> files;
    size_t seen = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (++seen > kMaxScripts) return unread();
      if (it->path().extension() == ".sample" || it->is_directory(ec)) continue;
      files.push_back(it->path());
    }
    std::ranges::sort(files);
    for (const auto& file : files) {
      const std::string name = file.filename().string();
      const bool hook = git_hook_name(name);
      runs(file, hook ? (husky ? kShell : kExec) : kWords, Origin{hook ? name : std::string(), {}});
    }
  }

  void drain() {
    while (!queue_.empty() && !reach_.untold) {
      Script s = std::move(queue_.back());
      queue_.pop_back();
      if (++read_ > kMaxScripts) return unread();
      auto text = base::read_regular_file(s.file, kMaxScriptBytes);
      Text t{.text = text ? std::string_view(*text) : std::string_view(), .froms = {s.from}, .origin = s.origin, .hook = s.hook,
             .functions = {}, .words = {}, .folder = {}};
      text_ = &t;
      at_ = 0;
      read_text(t, s.mode, text.has_value());
      text_ = nullptr;
    }
  }

  void read_text(Text& t, unsigned mode, bool readable) {
    if (!readable) return unread();
    // What runs it, as the card names it: the hook's line that led here, else its interpreter.
    const auto run_by = [&](const std::string& program) { return Origin{t.origin.hook, t.hook ? program : t.origin.command}; };
    if (t.text.find('\0') != std::string_view::npos) {
      // A program, not a script: what a program of the work tree run as it is loads cannot be told.
      if (mode != kWords) untold(run_by({}));
      return;
    }
    if (mode & kExec) {
      std::string name;
      const Program by = interpreter(t.text, &name);
      if (by == Program::Shell) {
        mode |= kShell;
      } else if (by == Program::Node || by == Program::Python) {
        const Language l = by == Program::Node ? Language::Node : Language::Python;
        if (!reach_.languages.contains(l)) reach_.languages.emplace(l, reason({Reason::Kind::Loads, run_by(name), l, false}));
      } else {
        return untold(run_by(name));
      }
    }
    if (mode & kShell) commands_in(t.text);
    if (!reach_.untold) named_in(t.text);
  }

  // The commands of shell text, each judged for what it runs (see command).
  void commands_in(std::string_view text) {
    text_->functions.merge(functions_defined(text));
    const bool whole = shell_commands(text, [&](std::span<const ShellWord> words, size_t at) {
      at_ = at;
      if (!reach_.untold) command(words);
    });
    if (!whole) unread();
  }

  // Shell text a command runs from its own words (`sh -c`, `eval`): read where that command is.
  void nested(std::string_view text) {
    if (nesting_ >= kMaxNesting) return unread();
    const size_t at = at_;
    ++nesting_;
    text_->functions.merge(functions_defined(text));
    const bool whole = shell_commands(text, [&](std::span<const ShellWord> words, size_t) {
      at_ = at;
      if (!reach_.untold) command(words);
    });
    --nesting_;
    at_ = at;
    if (!whole) unread();
  }

  // The functions a text defines (`name() {`, `function name`), whose calls run their bodies,
  // read as the text's own commands.
  static std::set<std::string> functions_defined(std::string_view text) {
    std::set<std::string> out;
    const auto name_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':'; };
    for (size_t i = 0; i < text.size();) {
      const size_t end = std::min(text.find('\n', i), text.size());
      std::string_view line = text.substr(i, end - i);
      i = end + 1;
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
      const bool keyword = line.starts_with("function ") || line.starts_with("function\t");
      if (keyword) line.remove_prefix(std::min(line.find_first_not_of(" \t", 8), line.size()));
      size_t n = 0;
      while (n < line.size() && name_char(line[n])) ++n;
      if (n == 0) continue;
      std::string_view after = line.substr(n);
      after.remove_prefix(std::min(after.find_first_not_of(" \t"), after.size()));
      if (keyword || after.starts_with("(")) out.emplace(line.substr(0, n));
    }
    return out;
  }

  // A path a word names, as the shell takes it: a plain word from the top and from each folder the
  // text names files from, and the forms of the script's own folder (`$(dirname "$0")/x`) and of
  // the top (`$(git rev-parse --show-toplevel)/x`); none for any other expansion or a glob.
  std::optional<std::vector<fs::path>> named_path(const ShellWord& w) const {
    if (!w.expanded && !w.glob) return w.text.starts_with('/') ? std::vector<fs::path>{w.text} : bases(w.text, text_->froms);
    std::string raw;
    for (char c : w.raw)
      if (c != '"') raw += c;
    static constexpr std::string_view kScriptFolder[] = {"$(dirname $0)", "$(dirname -- $0)", "`dirname $0`", "`dirname -- $0`", "${0%/*}"};
    static constexpr std::string_view kTop[] = {"$(git rev-parse --show-toplevel)", "`git rev-parse --show-toplevel`"};
    std::optional<fs::path> base;
    std::string_view rest;
    for (std::string_view form : kScriptFolder)
      if (!base && std::string_view(raw).starts_with(form)) base = text_->froms.front(), rest = std::string_view(raw).substr(form.size());
    for (std::string_view form : kTop)
      if (!base && top_ && std::string_view(raw).starts_with(form)) base = *top_, rest = std::string_view(raw).substr(form.size());
    if (!base || rest.find_first_of("$`*?[~\\'") != std::string_view::npos || (!rest.empty() && rest[0] != '/')) return std::nullopt;
    return std::vector<fs::path>{(*base / fs::path(rest).relative_path()).lexically_normal()};
  }

  // One simple command: what its program is, and what it runs (see HookReach).
  void command(std::span<const ShellWord> words) {
    for (size_t k = 0; k < words.size() && !reach_.untold;) {
      const ShellWord& w = words[k];
      if (shell_assignment(w)) {
        ++k;
        continue;
      }
      // A name longer than a file's can be runs nothing: the shell cannot find it.
      if (!can_name_a_file(fs::path(w.text))) return;
      std::string name = w.text;
      if (w.expanded || w.glob || name.find('/') != std::string::npos) {
        const auto named = named_path(w);
        if (!named) return untold();
        // A file of the work tree runs as it is; any other path, as the program of its name.
        bool ours = false;
        for (const auto& p : *named) {
          if (++paths_ > kMaxPaths) return unread();
          const auto real = leads_to(p);
          if (!real) return unread();
          if (top_ && inside(*real, *top_)) {
            runs(p, kExec);
            ours = true;
          }
        }
        if (ours) return;
        name = fs::path(w.text).filename().string();
      }
      const auto rest = words.subspan(k + 1);
      const Program program = program_named(name);
      // A package's program, found first on the PATH a package manager or husky's stub sets, even
      // under the name of another.
      const bool package = reach_.packages && program != Program::Source && program != Program::Folder && package_program(name);
      if (package) language(Language::Node, tests_in(words.subspan(k)));
      switch (program) {
        case Program::Plain: return;
        case Program::Prefix: {
          const size_t skip = prefix_options(name, rest);
          if (skip == std::string::npos) return;
          k += 1 + skip;
          continue;
        }
        case Program::Shell: return shell(rest);
        case Program::Source:
          if (!rest.empty())
            if (const auto named = named_path(rest[0]))
              for (const auto& p : *named) runs(p, kShell);
          return;
        case Program::Folder: return change_folder(rest);
        case Program::Eval: {
          if (rest.empty()) return;
          if (name == "trap") return rest[0].expanded ? untold() : nested(rest[0].text);
          std::string joined;
          for (const auto& r : rest) {
            if (r.expanded) return untold();
            joined += r.text + " ";
          }
          return nested(joined);
        }
        case Program::Find: return find_exec(rest);
        case Program::Manager:
          packages();
          language(Language::Node, tests_in(words.subspan(k)));
          manager_scripts(name, rest);
          return manager_folders(rest);
        case Program::Node: return language(Language::Node, tests_in(words.subspan(k)));
        case Program::Python: return language(Language::Python, tests_in(words.subspan(k)));
        case Program::Unknown:
          // A function of the text runs its body, read as the text's own commands (a program's
          // name is the program's all the same: the function may come after a call of it); a
          // package's program is node's (above).
          if (text_->functions.contains(name) || package) return;
          return untold();
      }
      return;
    }
  }

  bool tests_in(std::span<const ShellWord> words) const {
    std::vector<std::string> texts;
    for (const auto& w : words) texts.push_back(w.text);
    return runs_tests(texts);
  }

  // How many words of a prefix's own come before the command it runs; npos when it runs none
  // (`command -v`, `exec` with redirections alone, `xargs` with no command).
  static size_t prefix_options(const std::string& name, std::span<const ShellWord> rest) {
    // The options that take the next word as their value, for each.
    static const std::map<std::string, std::set<std::string>, std::less<>> kValued = {
        {"exec", {"-a"}},
        {"env", {"-u", "-C", "--unset", "--chdir"}},
        {"nice", {"-n", "--adjustment"}},
        {"timeout", {"-s", "-k", "--signal", "--kill-after"}},
        {"xargs", {"-I", "-n", "-P", "-d", "-L", "-s", "-E", "-a", "--max-args", "--max-procs", "--delimiter", "--arg-file"}},
        {"stdbuf", {"-i", "-o", "-e"}},
    };
    const auto valued = kValued.find(name);
    size_t j = 0;
    while (j < rest.size()) {
      const std::string& t = rest[j].text;
      if (name == "command" && (t == "-v" || t == "-V")) return std::string::npos;
      if (t == "--") {
        ++j;
        break;
      }
      if (t.size() > 1 && t[0] == '-') {
        j += valued != kValued.end() && valued->second.contains(t) ? 2 : 1;
        continue;
      }
      if (name == "env" && shell_assignment(rest[j])) {
        ++j;
        continue;
      }
      break;
    }
    // timeout's duration comes before its command.
    if (name == "timeout" && j < rest.size()) ++j;
    return j < rest.size() ? j : std::string::npos;
  }

  // sh's options, then the text after -c or the script it names.
  void shell(std::span<const ShellWord> rest) {
    bool text = false;
    size_t j = 0;
    for (; j < rest.size(); ++j) {
      const std::string& t = rest[j].text;
      if (t == "--") {
        ++j;
        break;
      }
      if (t.size() < 2 || (t[0] != '-' && t[0] != '+')) break;
      if (t == "-o" || t == "+o") ++j;
      else if (t[0] == '-' && t[1] != '-' && t.find('c') != std::string::npos) text = true;
    }
    if (j >= rest.size()) return;  // it reads its standard input
    if (text) return rest[j].expanded ? untold() : nested(rest[j].text);
    // A script named by an expansion is read where its words name it (`for f in ci/*.sh; do sh "$f"`).
    if (const auto named = named_path(rest[j]))
      for (const auto& p : *named) runs(p, kShell);
  }

  // `find ... -exec program ... ;`: the program runs.
  void find_exec(std::span<const ShellWord> rest) {
    for (size_t j = 0; j < rest.size(); ++j) {
      const std::string& t = rest[j].text;
      if (t != "-exec" && t != "-execdir" && t != "-ok" && t != "-okdir") continue;
      size_t end = j + 1;
      while (end < rest.size() && rest[end].text != ";" && rest[end].text != "+") ++end;
      if (nesting_ >= kMaxNesting) return unread();
      ++nesting_;
      command(rest.subspan(j + 1, end - j - 1));
      --nesting_;
      j = end;
    }
  }

  // cd: the words after it name files from the folder it changes to as well, and a script that
  // changes folder may run any shell script there. A relative folder leads from where the text
  // runs (the top, a manifest's folder) and from where its last `cd` went; one that cannot be told
  // (an expansion, `-`, the home folder) cannot be followed.
  void change_folder(std::span<const ShellWord> rest) {
    size_t j = 0;
    while (j < rest.size() && rest[j].text.size() > 1 && rest[j].text[0] == '-') {
      if (rest[j++].text == "--") break;
    }
    if (j >= rest.size() || rest[j].text == "-") return untold();
    const ShellWord& to = rest[j];
    std::optional<std::vector<fs::path>> named;
    if (!to.expanded && !to.glob && !to.text.starts_with('/')) {
      named.emplace();
      const fs::path runs_in = manifest_text_ ? text_->froms.front() : top_.value_or(text_->froms.front());
      named->push_back(runs_in / to.text);
      if (text_->folder) named->push_back(*text_->folder / to.text);
    } else {
      named = named_path(to);
    }
    if (!named) return untold();
    for (const auto& folder : *named) {
      const fs::path normal = folder.lexically_normal();
      if (std::ranges::find(text_->froms, normal) != text_->froms.end()) continue;
      if (text_->froms.size() > kMaxFolders) return unread();
      text_->froms.push_back(normal);
      manifest_folders_.push_back(normal);
    }
    text_->folder = named->back().lexically_normal();
    language(Language::Shell, false);
  }

  // The scripts a package manager's command runs: for `npm test`, `test` with its `pre` and `post`
  // scripts; for `npm run lint`, `lint`'s; for an install, its lifecycle's; for yarn's, pnpm's and
  // bun's bare `yarn lint`, `lint`'s; none for a package's program (`npx`, `exec`, `dlx`); all of
  // them where the command cannot be told.
  void manager_scripts(const std::string& program, std::span<const ShellWord> rest) {
    static constexpr std::string_view kValued[] = {"--prefix", "-C", "--dir", "--cwd", "-w", "--workspace", "--filter", "-F"};
    static constexpr std::string_view kTest[] = {"test", "t", "tst"};
    static constexpr std::string_view kRun[] = {"run", "run-script", "rum", "urn"};
    static constexpr std::string_view kInstall[] = {"install", "i", "in", "ins", "inst", "insta", "instal", "isnt", "isnta", "isntal",
                                                    "isntall", "add", "ci", "clean-install", "ic", "install-clean", "isntall-clean"};
    static constexpr std::string_view kInstallTest[] = {"it", "install-test", "cit", "install-ci-test", "clean-install-test", "sit"};
    static constexpr std::string_view kNone[] = {"exec", "x", "dlx", "create", "init", "help", "ls", "list", "view", "info", "outdated", "audit", "config", "bin", "root", "prefix", "why"};
    static constexpr std::string_view kLifecycle[] = {"preinstall", "install", "postinstall", "prepublish", "preprepare", "prepare", "postprepare", "dependencies"};
    const auto among = [](auto& names, std::string_view name) { return std::ranges::find(names, name) != std::end(names); };
    if (program == "npx" || program == "pnpx" || program == "bunx") return;
    std::vector<const ShellWord*> args;
    for (size_t j = 0; j < rest.size(); ++j) {
      const std::string& t = rest[j].text;
      if (t == "--") break;  // the script's own arguments follow
      if (t.size() > 1 && t[0] == '-') {
        if (among(kValued, t)) ++j;
        continue;
      }
      args.push_back(&rest[j]);
    }
    const auto script = [&](const std::string& name) {
      for (const std::string& s : {name, "pre" + name, "post" + name}) scripts_run_.insert(s);
    };
    const auto install = [&] { scripts_run_.insert(std::begin(kLifecycle), std::end(kLifecycle)); };
    const bool bare_scripts = program != "npm" && program != "corepack";  // yarn's, pnpm's and bun's `yarn lint`
    if (args.empty()) {
      if (bare_scripts) install();  // `yarn` alone installs
      return;
    }
    const ShellWord& sub = *args.front();
    if (sub.expanded || program == "corepack") return void(all_scripts_ = true);
    if (among(kTest, sub.text)) return script("test");
    if (sub.text == "start" || sub.text == "stop" || sub.text == "restart") return script(sub.text);
    if (among(kRun, sub.text)) {
      if (args.size() < 2) return;  // it lists the scripts
      if (args[1]->expanded) return void(all_scripts_ = true);
      return script(args[1]->text);
    }
    if (among(kInstall, sub.text)) return install();
    if (among(kInstallTest, sub.text)) return install(), script("test");
    if (among(kNone, sub.text)) return;
    if (bare_scripts && sub.text != "workspace" && sub.text != "workspaces") return script(sub.text);
    all_scripts_ = true;
  }

  // The commands of the scripts of `m` that a package manager's command runs, not read yet; true
  // when there were any.
  bool run_scripts(Manifest& m) {
    bool any = false;
    Text t{.text = {}, .froms = {m.folder}, .origin = manager_.value_or(Origin{}), .hook = false, .functions = {}, .words = {}, .folder = {}};
    text_ = &t;
    manifest_text_ = true;
    for (const auto& [name, line] : m.scripts) {
      if (reach_.untold || (!all_scripts_ && !scripts_run_.contains(name)) || !m.read.insert(name).second) continue;
      any = true;
      // Each script's `cd` is its own.
      t.froms.resize(1);
      t.folder.reset();
      t.text = line;
      commands_in(line);
      // What it names from the folders it changes to.
      if (t.froms.size() > 1 && !reach_.untold) {
        t.words.clear();
        named_in(line);
      }
    }
    manifest_text_ = false;
    text_ = nullptr;
    return any;
  }

  // The folders whose manifests a package manager is told to run (`--prefix`, `-C`, `--dir`,
  // `--cwd`, a workspace by its path).
  void manager_folders(std::span<const ShellWord> rest) {
    static constexpr std::string_view kFolders[] = {"--prefix", "-C", "--dir", "--cwd", "-w", "--workspace"};
    for (size_t j = 0; j < rest.size(); ++j) {
      std::string_view t = rest[j].text;
      const ShellWord* value = nullptr;
      ShellWord joined;
      if (std::ranges::find(kFolders, t) != std::end(kFolders) && j + 1 < rest.size()) {
        value = &rest[++j];
      } else if (const size_t eq = t.find('='); eq != std::string_view::npos && std::ranges::find(kFolders, t.substr(0, eq)) != std::end(kFolders)) {
        joined = rest[j];
        joined.text = std::string(t.substr(eq + 1));
        value = &joined;
      }
      if (!value) continue;
      if (t.starts_with("-w") || t.starts_with("--workspace")) {
        // A workspace named by its package's name is one of the workspaces already read.
        if (value->text.find('/') == std::string::npos && !value->text.starts_with('.')) continue;
      }
      if (value->expanded || value->glob) return untold();
      for (const auto& folder : bases(value->text, text_->froms)) manifest_folders_.push_back(folder.lexically_normal());
    }
  }

  // Whether a program of this name is in a `node_modules/.bin` on the PATH of the text being read:
  // of the folders it names files from and those above them, up to the top.
  bool package_program(const std::string& name) {
    if (!top_) return false;
    if (++paths_ > kMaxPaths) return unread(), false;
    std::error_code ec;
    for (fs::path folder : text_->froms) {
      for (; inside(folder, *top_) || folder == *top_; folder = folder.parent_path()) {
        if (fs::exists(folder / "node_modules/.bin" / name, ec)) return true;
        if (folder == *top_ || folder == folder.parent_path()) break;
      }
    }
    return fs::exists(*top_ / "node_modules/.bin" / name, ec);
  }

  // The words of a script, split where the shell splits them and at its quotes, expansions and
  // assignments: what is left of a path names it. Each line is a command of its own, but for a
  // line that ends with a backslash, which the shell reads on into the next one. A word's braces
  // are read as the shell reads them (see braced).
  void named_in(std::string_view text) {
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
    const std::string_view own = std::exchange(text_->text, text);
    for (size_t i = text.find_first_not_of(kBreaks); i != std::string_view::npos && !reach_.untold; i = text.find_first_not_of(kBreaks, i)) {
      const size_t end = std::min(text.find_first_of(kBreaks, i), text.size());
      at_ = i;
      braced(text.substr(i, end - i));
      i = end;
    }
    text_->text = own;
  }

  // A word with braces stands for each of its choices (`src/*.{js,ts}`, as the shell and the tools
  // that read their own globs take it), and what is left of the braces splits it further, as it
  // did before they were read (`${HOME}` leaves `HOME`, `a,b` both). A word of more choices than
  // are read cannot be told.
  void braced(std::string_view w) {
    static constexpr std::string_view kBraces = "{},";
    std::vector<std::string> choices;
    if (w.size() > kLongestWord) choices.emplace_back(w);
    else if (!brace_choices(std::string(w), choices)) return unread();
    for (const std::string& choice : choices) {
      const std::string_view c = choice;
      for (size_t i = c.find_first_not_of(kBraces); i != std::string_view::npos; i = c.find_first_not_of(kBraces, i)) {
        const size_t end = std::min(c.find_first_of(kBraces, i), c.size());
        word(c.substr(i, end - i));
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

  void word(std::string_view w) {
    if (w.size() > kLongestWord || !text_->words.emplace(w).second) return;
    const std::string name = fs::path(w).filename().string();
    if (program_named(name) == Program::Manager || w.find("node_modules") != std::string_view::npos) packages();
    if (w.find('/') == std::string_view::npos && w.find('.') == std::string_view::npos) return;  // a command or a plain word
    std::string rel(w);
    while (rel.starts_with("./")) rel.erase(0, 2);
    if (glob_part(rel)) return glob(rel);
    for (const auto& base : bases(rel, text_->froms)) runs(base);
  }

  // A glob read from the top and from the folders the script names files from (as it stands when
  // absolute): each file it matches runs, and so would one written later that it matches.
  void glob(const std::string& pattern) {
    fs::path prefix;
    std::vector<std::string> parts;
    for (const auto& part : fs::path(pattern).relative_path()) {
      if (part.empty()) continue;
      if (parts.empty() && !glob_part(part.native())) prefix /= part;
      else parts.push_back(part.string());
    }
    for (const auto& base : pattern.starts_with('/') ? std::vector<fs::path>{"/" / prefix} : bases(prefix.string(), text_->froms, true)) {
      fs::path whole = base;
      for (const auto& part : parts) whole /= part;
      if (!can_name_a_file(whole)) continue;
      const auto real = leads_to(base);
      if (!real) return unread();
      HookGlob g{*real, parts};
      if (!reach_.globs.try_emplace(g, here(Reason::Kind::Runs)).second) continue;
      expand(g.base, g.parts, [&](const fs::path& p) { runs(p); });
    }
  }

  // The files (and folders) that are there now and match `parts` from `folder`: `found` takes each.
  template <class Found>
  void expand(const fs::path& folder, std::span<const std::string> parts, const Found& found) {
    if (reach_.untold) return;
    if (parts.empty()) return found(folder);
    std::error_code ec;
    if (!glob_part(parts.front())) {
      if (fs::exists(folder / parts.front(), ec)) expand(folder / parts.front(), parts.subspan(1), found);
      return;
    }
    if (parts.front() == "**") expand(folder, parts.subspan(1), found);
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (++glob_entries_ > kMaxGlobEntries) return unread();
      const std::string name = it->path().filename().string();
      std::error_code entry;  // an entry that cannot be looked at is taken for a file
      if (parts.front() == "**") {
        // Any number of folders, never through a link (which could lead back up); a last `**`
        // matches every file below them too.
        if (it->is_directory(entry) && !it->is_symlink(entry)) expand(it->path(), parts, found);
        else if (parts.size() == 1) found(it->path());
      } else if (::fnmatch(parts.front().c_str(), name.c_str(), 0) == 0) {
        if (parts.size() == 1 || it->is_directory(entry)) expand(it->path(), parts.subspan(1), found);
      }
      if (reach_.untold) return;
    }
  }

  // Where a named path leads: as it stands when absolute, and from the top and from each folder the
  // text names files from (the absolute form of `$(dirname "$0")/x` is what is left of it). With
  // `bare`, a path of no parts (a glob's own folder) leads to those folders themselves.
  std::vector<fs::path> bases(const std::string& rel, const std::vector<fs::path>& froms, bool bare = false) const {
    std::vector<fs::path> out;
    if (rel.starts_with('/')) out.emplace_back(rel);
    const std::string_view relative = std::string_view(rel).substr(std::min(rel.find_first_not_of('/'), rel.size()));
    if (relative.empty() && !bare) return out;
    if (top_) out.push_back(*top_ / relative);
    for (const auto& from : froms) out.push_back(from / relative);
    return out;
  }

  // A manifest a package manager may run, in `folder`: what its scripts name, and what those it runs
  // run (see run_scripts), as a hook's commands there; its workspaces' manifests in turn (npm's and
  // yarn's `workspaces`, pnpm's `pnpm-workspace.yaml`); and the packages' links in its
  // `node_modules`.
  void read_manifest(const fs::path& folder) {
    if (!manifests_read_.insert(folder).second) return;
    Text t{.text = {}, .froms = {folder}, .origin = manager_.value_or(Origin{}), .hook = false, .functions = {}, .words = {}, .folder = {}};
    text_ = &t;
    manifest_text_ = true;
    read_scripts(folder / "package.json");
    read_pnpm_workspaces(folder / "pnpm-workspace.yaml");
    manifest_text_ = false;
    text_ = nullptr;
    bin_links(folder / "node_modules/.bin");
    package_links(folder / "node_modules");
  }

  // A file of a package's own, read within the bounds: none when it is not there, or past them
  // (and then nothing more can be told).
  std::optional<std::string> read_package_file(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    if (++read_ > kMaxScripts) return unread(), std::nullopt;
    auto text = base::read_regular_file(file, kMaxScriptBytes);
    if (!text) return unread(), std::nullopt;
    return std::move(*text);
  }

  void read_scripts(const fs::path& manifest) {
    const auto text = read_package_file(manifest);
    if (!text) return;
    const auto doc = base::json::parse_outside(*text, false);
    if (!doc.is_object()) return;  // npm runs nothing of a manifest it cannot read
    if (const auto scripts = doc.find("scripts"); scripts != doc.end() && scripts->is_object()) {
      Manifest m{manifest.parent_path(), {}, {}};
      for (const auto& [name, line] : scripts->items()) {
        if (!line.is_string() || reach_.untold) continue;
        const std::string& script = line.get_ref<const std::string&>();
        m.scripts.emplace_back(name, script);
        text_->words.clear();
        text_->text = script;
        named_in(script);
      }
      text_->text = {};
      manifests_.push_back(std::move(m));
    }
    auto workspaces = doc.find("workspaces");
    if (workspaces != doc.end() && workspaces->is_object()) workspaces = workspaces->find("packages");
    if (workspaces == doc.end() || !workspaces->is_array()) return;
    for (const auto& pattern : *workspaces)
      if (pattern.is_string()) workspace(pattern.get_ref<const std::string&>());
  }

  // pnpm's workspaces: its `packages:` list, in block (`- 'packages/*'`) or flow (`[a, b]`) form.
  void read_pnpm_workspaces(const fs::path& file) {
    const auto text = read_package_file(file);
    if (!text) return;
    const auto unquoted = [](std::string_view v) {
      v = v.substr(0, std::min(v.find(" #"), v.size()));
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      return std::string(v);
    };
    bool listing = false;
    for (size_t i = 0; i < text->size() && !reach_.untold;) {
      const size_t end = std::min(text->find('\n', i), text->size());
      const std::string_view line = std::string_view(*text).substr(i, end - i);
      i = end + 1;
      if (line.starts_with("packages:")) {
        std::string_view value = line.substr(9);
        value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
        if (value.starts_with('[')) {
          value = value.substr(1, std::min(value.find(']'), value.size()) - 1);
          for (size_t j = 0; j <= value.size();) {
            const size_t comma = std::min(value.find(',', j), value.size());
            if (const std::string item = unquoted(value.substr(j, comma - j)); !item.empty()) workspace(item);
            j = comma + 1;
          }
        }
        listing = true;
        continue;
      }
      if (!listing) continue;
      const size_t dash = line.find_first_not_of(" \t");
      if (dash == std::string_view::npos || line[dash] == '#') continue;
      if (dash == 0 || line[dash] != '-') {
        listing = false;
        continue;
      }
      if (const std::string item = unquoted(line.substr(dash + 1)); !item.empty()) workspace(item);
    }
  }

  // A workspace's folder, or the folders its glob matches, from the manifest's folder.
  void workspace(std::string pattern) {
    if (pattern.starts_with('!')) return;  // a folder left out
    while (pattern.starts_with("./")) pattern.erase(0, 2);
    const fs::path base = text_->froms.front();
    if (!glob_part(pattern)) return manifest_folders_.push_back((base / pattern).lexically_normal());
    std::vector<std::string> parts;
    for (const auto& part : fs::path(pattern).relative_path())
      if (!part.empty()) parts.push_back(part.string());
    std::error_code ec;
    expand(base, parts, [&](const fs::path& p) {
      if (fs::is_directory(p, ec)) manifest_folders_.push_back(p.lexically_normal());
    });
  }

  // npm's links to the packages' programs: what each leads to runs by its name.
  void bin_links(const fs::path& bin) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(bin, ec); !ec && it != fs::directory_iterator() && !reach_.untold; it.increment(ec)) {
      if (++bin_links_ > kMaxBinLinks) return unread();
      if (!it->is_symlink(ec)) continue;
      const auto real = leads_to(it->path());
      if (!real) return unread();
      reach_.files.emplace(*real, *reach_.packages);
    }
  }

  // The packages that `node_modules` holds as links to their folders (a package of the user's own,
  // a workspace's, one linked by `npm link`, each `@scope/` one level down): what runs of them is
  // in the folder each leads to, read from `node_modules`.
  void package_links(const fs::path& modules) {
    std::error_code ec;
    std::vector<fs::path> folders{modules};
    while (!folders.empty() && !reach_.untold) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (++package_links_ > kMaxBinLinks) return unread();
        const std::string name = it->path().filename().string();
        if (it->is_symlink(ec)) {
          const auto real = leads_to(it->path());
          if (!real) return unread();
          reach_.folders.emplace(*real, *reach_.packages);
        } else if (folder == modules && name.starts_with('@') && it->is_directory(ec)) {
          folders.push_back(it->path());
        }
      }
    }
  }
};
}  // namespace

HookVerdict hooks_reach(const fs::path& hooks, const std::optional<fs::path>& top, const fs::path& target) {
  const HookReach reach = HookReader(hooks, top).take();
  const auto why = reach.covers(target, top);
  if (!why) return {};
  const Reason& r = reach.reasons[*why];
  return {true, reason_words(r), r.kind == Reason::Kind::Loads || r.kind == Reason::Kind::Untold};
}

}  // namespace kivo::git_reach::detail
