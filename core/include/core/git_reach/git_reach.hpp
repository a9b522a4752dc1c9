#pragma once
// What git reads and runs for a repository as its own, read as git reads it and without running
// any of it: the git folder and the common folder, wherever a `.git` file points; the hooks folder
// `core.hooksPath` names and what the hooks there invoke in the work tree (the files they name, in
// turn, by their words, globs and links; with a package manager or husky, the packages' manifests,
// settings and `node_modules`); the configuration files git reads, with their includes. git itself
// is asked where the repository's folders are (its own reading commands only: nothing of the
// repository's runs for them), so that its own reading is the one judged. Whatever cannot be told
// (git not answering in time, text past the bounds of what is read) counts as read or run.
#include <string>

namespace kivo::git_reach {

// Whether git reads or runs, as a repository's own, the file `path` leads to (absolute, or
// relative to `folder`; see real_target), judged on its real target and on every link on the way
// where that link lies; or whether writing it could make a folder within `folder` that git would
// take for a git folder of its own (a `config` or `HEAD`, anything under `objects/` or `refs/`,
// anything in a folder below `folder` that holds a `config`). True when it cannot be told.
bool git_reads_or_runs(const std::string& path, const std::string& folder);

}  // namespace kivo::git_reach
