#pragma once
// The programs a hook may run, by name: what each finds and loads of the work tree on its own (a
// package manager's scripts, node, python and their test runners), and the words that say why a
// file they could load asks.
#include <compare>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kivo::git_reach::detail {

// The languages whose programs find their own files: node's (JavaScript, TypeScript, what the
// package managers run), python's, and the shell's, for a script that changes folder.
enum class Language { Node, Python, Shell };

// What a program named in a command is to the reading of a hook.
enum class Program {
  Plain,      // runs nothing of the work tree beyond what its words name (echo, test, grep, git, ...)
  Prefix,     // runs the command that follows its options (exec, env, xargs, nice, timeout, ...)
  Shell,      // sh, bash, ...: runs the script it names, or the text after -c
  Source,     // `.` and `source`: read the script they name into the shell itself
  Folder,     // cd, pushd
  Eval,       // eval, trap: run their words as shell text
  Find,       // find: runs what follows -exec, -execdir, -ok, -okdir
  Manager,    // a package manager: runs a manifest's scripts with node_modules/.bin first on PATH
  Node,       // a node program (node itself, its runners, a package's program)
  Python,     // a python program
  Unknown,    // anything else: what it runs cannot be told
};

Program program_named(std::string_view name);

// The program a script's first line names to run it (`#!/usr/bin/env node`): Shell, Node, Python,
// or Unknown for any other; Shell without such a line, as sh runs it.
Program interpreter(std::string_view text, std::string* name);

// Whether the command (its words, the program first, options included) runs tests: a package
// manager's `test`, `node --test`, `python -m pytest`, a test runner.
bool runs_tests(std::span<const std::string> words);

// Whether a file at `rel` in the work tree is one a program of `language` may load there.
bool loads(Language language, const std::filesystem::path& rel);

// Whether the file at `rel` is a package manager's own (a manifest or its settings, anything in
// `node_modules` or `.yarn`).
bool package_file(const std::filesystem::path& rel);

// Whether `rel` lies in a `node_modules` or `.yarn` folder, whose files are the packages' own.
bool in_package_folder(const std::filesystem::path& rel);

// Whether `name` is one of git's hooks.
bool git_hook_name(std::string_view name);

// Where what a hook runs comes from: the hook (its name; empty: the hooks as a whole) and its
// command that leads there (its line, shortened; empty: none to show).
struct Origin {
  std::string hook;
  std::string command;
  auto operator<=>(const Origin&) const = default;
};

// Why a file of a repository asks, for what its hooks run.
struct Reason {
  enum class Kind { Runs, Packages, Husky, Loads, Untold, Unread };
  Kind kind = Kind::Runs;
  Origin origin;
  Language language = Language::Node;  // of Loads
  bool tests = false;                  // of Loads: the command runs tests
  auto operator<=>(const Reason&) const = default;
};

// The card's words: "This repository's pre-commit hook runs `npm test`, which may run any test file
// here."
std::string reason_words(const Reason& reason);

// A command's line as a card shows it: its blanks made one, shortened past 80 characters.
std::string shown_line(std::string_view line);

}  // namespace kivo::git_reach::detail
