/*
 * Sorts command names, script headers and file paths into classes by name and text alone, without
 * touching the disk, and words a verdict for display. program_named is the base: interpreter and
 * runs_tests reduce a program's path to its last component and switch on its answer. loads then
 * tells whether a file of the work tree is one that a language's programs may pick up. The
 * constant tables are the only state these functions share.
 */
#include "git_reach/programs.hpp"

#include <algorithm>
#include <fmt/core.h>
#include <vector>

namespace kivo::git_reach::detail {

namespace fs = std::filesystem;

namespace {

// Taking the table as an array reference lets its length be deduced. Names match whole and
// case-sensitively.
template <size_t N>
bool among(const std::string_view (&names)[N], std::string_view name) {
  return std::ranges::find(names, name) != std::end(names);
}

// The shell's own commands and the common programs that run nothing of the work tree but what
// their words name (which the words of the script name too).
constexpr std::string_view kPlain[] = {
    ":", "[", "test", "true", "false", "echo", "printf", "exit", "return", "set", "unset", "export", "readonly", "local",
    "declare", "typeset", "shift", "wait", "read", "getopts", "break", "continue", "umask", "ulimit", "alias", "unalias",
    "hash", "type", "which", "let", "kill", "popd", "dirs", "jobs", "fg", "bg", "disown", "shopt", "cat", "tac", "head",
    "tail", "grep", "egrep", "fgrep", "sed", "awk", "cut", "tr", "sort", "uniq", "wc", "ls", "mkdir", "rmdir", "rm", "cp",
    "mv", "ln", "chmod", "chown", "touch", "basename", "dirname", "realpath", "readlink", "pwd", "date", "id", "whoami",
    "uname", "hostname", "tee", "seq", "expr", "diff", "cmp", "comm", "paste", "join", "fold", "fmt", "nl", "od", "xxd",
    "hexdump", "md5sum", "sha1sum", "sha256sum", "sha512sum", "base64", "mktemp", "stat", "file", "du", "df", "tput",
    "stty", "tty", "logger", "yes", "printenv", "sleep", "jq", "clear", "git", "git-lfs", "gzip", "gunzip", "tar"};
constexpr std::string_view kPrefixes[] = {"exec", "command", "builtin", "env", "nice", "nohup", "setsid", "timeout", "xargs", "stdbuf", "time"};
constexpr std::string_view kShells[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "posh"};
constexpr std::string_view kManagers[] = {"npm", "npx", "yarn", "yarnpkg", "pnpm", "pnpx", "bun", "bunx", "corepack"};
// node and the programs of node's packages that hooks run (each loads configuration files and
// modules of the work tree on its own).
constexpr std::string_view kNode[] = {
    "node", "nodejs", "deno", "tsx", "ts-node", "jest", "vitest", "mocha", "ava", "tap", "jasmine", "karma", "playwright",
    "cypress", "eslint", "prettier", "lint-staged", "commitlint", "tsc", "biome", "turbo", "nx", "lerna", "vite", "webpack",
    "rollup", "esbuild", "stylelint", "pyright", "husky", "nyc", "c8", "standard", "xo", "oxlint"};
constexpr std::string_view kPython[] = {"pytest", "py.test", "tox", "nox", "poetry", "pipenv", "pip", "pip3", "uv", "uvx", "hatch", "pdm",
                                       "mypy", "pylint", "flake8", "black", "isort", "ruff", "coverage", "nose2", "pyflakes", "bandit"};
// Each name here also stands in kNode or kPython, which is where program_named finds it; this
// table only adds that the program runs tests.
constexpr std::string_view kTestRunners[] = {"jest", "vitest", "mocha", "ava", "tap", "jasmine", "karma", "playwright", "cypress", "pytest",
                                            "py.test", "tox", "nox", "nose2"};

// Accepts a stem followed by nothing but digits and dots: python3 and pypy3.10 pass, while
// python3-config fails on its hyphen. Plain python passes because all_of holds for an empty range.
bool python_name(std::string_view name) {
  for (std::string_view stem : {"python", "pypy"}) {
    if (!name.starts_with(stem)) continue;
    const std::string_view rest = name.substr(stem.size());
    if (std::ranges::all_of(rest, [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) return true;
  }
  return false;
}

// The files of the work tree each language's programs may load.
constexpr std::string_view kNodeSources[] = {".js", ".cjs", ".mjs", ".jsx", ".ts", ".cts", ".mts", ".tsx", ".node", ".vue", ".svelte", ".coffee"};
constexpr std::string_view kPythonSources[] = {".py", ".pyc", ".pyo", ".pyw", ".pyd", ".so", ".pth"};
constexpr std::string_view kShellSources[] = {".sh", ".bash", ".zsh", ".ksh", ".dash"};
// The files by which the package managers choose what runs (the manifest's scripts, npm's
// `script-shell` and `node-options`, yarn's `yarnPath`, Plug'n'Play's loader), and the folders
// whose files they run.
constexpr std::string_view kPackageFiles[] = {"package.json", ".npmrc", ".yarnrc", ".yarnrc.yml", ".pnp.cjs", ".pnp.loader.mjs"};
constexpr std::string_view kPackageFolders[] = {"node_modules", ".yarn"};
// The workspaces' and the runners' own manifests, beside their `*.config.*`, dot-rc and
// tsconfig files.
constexpr std::string_view kNodeManifests[] = {"pnpm-workspace.yaml", "lerna.json", "nx.json", "project.json", "turbo.json",
                                              "deno.json", "deno.jsonc", "bunfig.toml"};
constexpr std::string_view kPythonManifests[] = {"pyproject.toml", "setup.cfg", "tox.ini", "pytest.ini", "mypy.ini", ".flake8", "pyvenv.cfg",
                                                "pdm.toml", "poetry.toml", "uv.toml", "Pipfile"};

// Compares whole components, so packages/a/node_modules/x.js has the part node_modules but
// my_node_modules/x.js does not.
bool has_part(const fs::path& rel, std::string_view part) {
  return std::ranges::any_of(rel, [&](const fs::path& p) { return p.native() == part; });
}

// `.npmrc`, `.babelrc`, `.mocharc.yml`, `.eslintrc.json`, `.coveragerc`: a tool's settings.
bool dot_rc(std::string_view name) {
  if (!name.starts_with('.')) return false;
  return name.ends_with("rc") || name.find("rc.") != std::string_view::npos;
}

constexpr std::string_view kGitHooks[] = {
    "applypatch-msg", "pre-applypatch", "post-applypatch", "pre-commit", "pre-merge-commit", "prepare-commit-msg", "commit-msg",
    "post-commit", "pre-rebase", "post-checkout", "post-merge", "pre-push", "pre-receive", "update", "proc-receive", "post-receive",
    "post-update", "reference-transaction", "push-to-checkout", "pre-auto-gc", "post-rewrite", "sendemail-validate",
    "fsmonitor-watchman", "p4-changelist", "p4-prepare-changelist", "p4-post-changelist", "p4-pre-submit", "post-index-change"};

}  // namespace

// Expects a bare name: /bin/sh matches no table and would come out Unknown, so the callers here
// strip the folder first. A name in no table is Unknown rather than Plain, which keeps
// unrecognised programs apart from the listed ones.
Program program_named(std::string_view name) {
  if (among(kPlain, name)) return Program::Plain;
  if (among(kPrefixes, name)) return Program::Prefix;
  if (among(kShells, name)) return Program::Shell;
  if (name == "." || name == "source") return Program::Source;
  if (name == "cd" || name == "pushd") return Program::Folder;
  if (name == "eval" || name == "trap") return Program::Eval;
  if (name == "find") return Program::Find;
  if (among(kManagers, name)) return Program::Manager;
  if (among(kNode, name)) return Program::Node;
  if (among(kPython, name) || python_name(name)) return Program::Python;
  return Program::Unknown;
}

// Gives the class of the program that the #! line names. Text without such a line counts as shell,
// and name is then left untouched. Managers fold into Node; a program of another class, or none at
// all, gives Unknown.
Program interpreter(std::string_view text, std::string* name) {
  if (!text.starts_with("#!")) return Program::Shell;
  // Looks at no more than the first 512 bytes, even when there is no newline. Taking off 2 for the
  // skipped #! cannot underflow, because the text holds at least those two bytes.
  std::string_view line = text.substr(2, std::min(text.find('\n'), std::min<size_t>(text.size(), 512)) - 2);
  std::vector<std::string_view> words;
  for (size_t i = line.find_first_not_of(" \t\r"); i != std::string_view::npos; i = line.find_first_not_of(" \t\r", i)) {
    const size_t end = std::min(line.find_first_of(" \t\r", i), line.size());
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  size_t at = 0;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole word. Past
  // the last word the result is empty, so a header with nothing after env is Unknown.
  const auto base = [&](size_t k) { return k < words.size() ? words[k].substr(words[k].rfind('/') + 1) : std::string_view(); };
  // For #!/usr/bin/env -S LANG=C node --test the loop passes -S and LANG=C and stops at node,
  // index 3. -u and -C take a separate value, which is skipped along with them.
  if (base(0) == "env") {
    // env's options (`-S` splits the rest into words, as read here already) and assignments.
    for (at = 1; at < words.size() && (words[at].starts_with('-') || words[at].find('=') != std::string_view::npos); ++at)
      if (words[at] == "-u" || words[at] == "-C") ++at;
  }
  const std::string_view program = base(at);
  if (name) *name = std::string(program);
  switch (program_named(program)) {
    case Program::Shell: return Program::Shell;
    case Program::Node:
    case Program::Manager: return Program::Node;
    case Program::Python: return Program::Python;
    default: return Program::Unknown;
  }
}

// Expects the program itself in words[0]. A command still led by a prefix such as timeout falls to
// the default case and gives false.
bool runs_tests(std::span<const std::string> words) {
  if (words.empty()) return false;
  const std::string_view program = std::string_view(words[0]).substr(words[0].rfind('/') + 1);
  if (among(kTestRunners, program)) return true;
  std::vector<std::string_view> args;
  // Options are dropped so that the subcommand comes first: npm -s run test:unit leaves run and
  // test:unit, and the second passes by its prefix test.
  for (size_t i = 1; i < words.size(); ++i)
    if (!words[i].starts_with('-')) args.emplace_back(words[i]);
  const auto arg = [&](size_t k) { return k < args.size() ? args[k] : std::string_view(); };
  switch (program_named(program)) {
    case Program::Manager:
      if (arg(0) == "test" || arg(0) == "t" || arg(0) == "tst") return true;
      if ((arg(0) == "run" || arg(0) == "run-script") && arg(1).starts_with("test")) return true;
      // npx's, pnpm's and yarn's program of a package: a test runner, or the workspaces' tests.
      return among(kTestRunners, arg(0)) || (arg(0) == "workspaces" && (arg(1) == "test" || arg(2).starts_with("test")));
    case Program::Node: return std::ranges::find(words, "--test") != words.end();
    case Program::Python:
      // The bound keeps words[i + 1] in range, and the first -m settles the answer: python3 -m
      // pytest -q is true, a trailing -m with no module is false.
      for (size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == "-m") return words[i + 1] == "pytest" || words[i + 1] == "unittest" || words[i + 1] == "nose2";
      return false;
    default: return false;
  }
}

bool loads(Language language, const fs::path& rel) {
  const std::string name = rel.filename().string(), ext = rel.extension().string();
  switch (language) {
    case Language::Node:
      if (among(kNodeSources, ext) || package_file(rel) || among(kNodeManifests, name) || dot_rc(name)) return true;
      if (name.find(".config.") != std::string::npos) return true;
      return (name.starts_with("tsconfig") || name.starts_with("jsconfig")) && name.ends_with(".json");
    case Language::Python:
      return among(kPythonSources, ext) || has_part(rel, "__pycache__") || among(kPythonManifests, name) || dot_rc(name);
    case Language::Shell: return among(kShellSources, ext);
  }
  return false;
}

// Anything under a package folder counts, at any depth and whatever its name, so
// node_modules/x/README.md is covered too.
bool package_file(const fs::path& rel) { return among(kPackageFiles, rel.filename().native()) || in_package_folder(rel); }

bool in_package_folder(const fs::path& rel) {
  return std::ranges::any_of(kPackageFolders, [&](std::string_view folder) { return has_part(rel, folder); });
}

bool git_hook_name(std::string_view name) { return among(kGitHooks, name); }

// Folds a command to one line for display: runs of whitespace become one space and both ends are
// trimmed, so a newline inside cannot split the text.
std::string shown_line(std::string_view line) {
  std::string out;
  for (char c : line) {
    const bool space = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  constexpr size_t kLongest = 80;
  if (out.size() <= kLongest) return out;
  // The limit counts bytes. With a three-byte character at bytes 79 to 81, out[80] is a
  // continuation byte, so cut steps back to 79 and the character is left out whole.
  size_t cut = kLongest;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole UTF-8 characters
  return out.substr(0, cut) + "\u2026";
}

// Hook pre-commit, command npm test and kind Runs give: This repository's pre-commit hook runs npm
// test, which may run this file (the command in backticks). With no hook the subject turns plural,
// and with no command the middle clause goes.
std::string reason_words(const Reason& r) {
  const bool one = !r.origin.hook.empty();
  const std::string who = one ? fmt::format("This repository's {} hook", r.origin.hook) : std::string("This repository's hooks");
  // "… hook runs `npm test`, which may …", or "… hook may …" when there is no command to show.
  const bool shown = !r.origin.command.empty();
  const std::string runs = shown ? fmt::format(" {} `{}`, which", one ? "runs" : "run", r.origin.command) : std::string();
  const std::string head = who + runs;
  switch (r.kind) {
    case Reason::Kind::Runs: return head + " may run this file.";
    case Reason::Kind::Packages: return head + " may run the packages here and their manifests' scripts.";
    case Reason::Kind::Husky: return "This repository's hooks run through husky, which may run any package here.";
    case Reason::Kind::Loads:
      if (r.tests) return head + " may run any test file here.";
      switch (r.language) {
        case Language::Node: return head + " may load any JavaScript or TypeScript file or package here.";
        case Language::Python: return head + " may load any Python file here.";
        case Language::Shell: return head + " changes folder and may run any shell script here.";
      }
      break;
    case Reason::Kind::Untold: return head + " may run any file here, so every write here asks.";
    case Reason::Kind::Unread: return who + " cannot be read whole, so every write here asks.";
  }
  return head + " may run this file.";
}

}  // namespace kivo::git_reach::detail
