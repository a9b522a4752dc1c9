#include "git_reach/hooks.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fnmatch.h>
#include <nlohmann/json.hpp>
#include <set>
#include <span>

#include "base/fs.hpp"
#include "base/json_nesting.hpp"
#include "core/git_reach/paths.hpp"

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
}  // namespace

bool hooks_reach(const fs::path& hooks, const std::optional<fs::path>& top, const fs::path& target) {
  return HookReader(hooks, top).take().covers(target, top);
}

}  // namespace kivo::git_reach::detail
