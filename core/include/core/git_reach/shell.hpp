#pragma once
// The simple commands of a shell text as sh reads it, for what they run: each command's words with
// the shell's quoting taken off, its redirections, assignments, comments and here-documents left
// out, and the commands inside `$(...)`, backquotes, subshells and `${...}` read as commands of
// their own. Compound commands (if, while, until, for, case, functions, `{ }`, `[[ ]]`) give the
// commands they hold. Nothing is expanded or run: a word that holds an expansion says so.
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::git_reach {

struct ShellWord {
  std::string text;       // the quotes and backslashes taken off; an expansion's text left as it stands
  std::string_view raw;   // as written (valid for the call it is given to)
  bool expanded = false;  // holds an expansion ($, a command's output, a `~` to start with) outside single quotes
  bool glob = false;      // holds an unquoted *, ? or [...]
  bool quoted = false;    // holds a quote or a backslash: never a reserved word
};

// Called for each simple command: its words (the command first) and the offset in the text where it
// begins (for a command inside a substitution, where the substitution begins).
using ShellCommand = std::function<void(std::span<const ShellWord> words, size_t at)>;

// Reads `text` for its commands, calling `on` for each. False when the text cannot be read whole:
// a quote, a substitution or a here-document's expansion left open, or substitutions and subshells
// nested deeper than 32. The time it takes grows with the text's length alone.
bool shell_commands(std::string_view text, const ShellCommand& on);

// Whether `word` is an assignment (`NAME=value`, `NAME+=value`) where a command's name would be.
bool shell_assignment(const ShellWord& word);

}  // namespace kivo::git_reach
