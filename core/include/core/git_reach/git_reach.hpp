#pragma once
// What git reads and runs for a repository as its own, read as git reads it and without running
// any of it: the git folder and the common folder, wherever a `.git` file points; the hooks folder
// `core.hooksPath` names and what the hooks there invoke in the work tree (the files they name, in
// turn, by their words, globs and links; the files of its language a program that finds its own
// may load anywhere there: node's, its runners' and the package managers', python's, a script's
// that changes folder; with a package manager or husky, the packages' manifests, settings and
// `node_modules`); the configuration files git reads, with their includes. git itself is asked
// where the repository's folders are (its own reading commands only: nothing of the repository's
// runs for them), so that its own reading is the one judged. Whatever cannot be told (git not
// answering in time, a program of the hooks whose reach cannot be told, text past the bounds of
// what is read) counts as read or run.
#include <string>

namespace kivo::git_reach {

struct Judgement {
  bool reads_or_runs = false;
  // For what a repository's hooks run, why, in plain words ("This repository's pre-commit hook
  // runs `npm test`, which may run any test file here."); empty otherwise.
  std::string why;
  // The repository `why` is about: the top of its work tree (its git folder when it has none).
  std::string repository;
  // Only a write of it asks: it is a file a program of the hooks may load by itself, or any file of
  // a repository whose hooks' programs cannot be told. Reading it runs nothing.
  bool writes_only = false;
};

// Whether git reads or runs, as a repository's own, the file `path` leads to (absolute, or
// relative to `folder`; see real_target), judged on its real target and on every link on the way
// where that link lies; or whether writing it could make a folder within `folder` that git would
// take for a git folder of its own (a `config` or `HEAD`, anything under `objects/` or `refs/`,
// anything in a folder below `folder` that holds a `config`). True when it cannot be told.
Judgement judge(const std::string& path, const std::string& folder);

inline bool git_reads_or_runs(const std::string& path, const std::string& folder) { return judge(path, folder).reads_or_runs; }

}  // namespace kivo::git_reach
