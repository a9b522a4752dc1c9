/*
 * Resolves paths on the real file system and tells whether one lies under another. real_target
 * follows links itself, so components may be absent, while real_folder relies on canonical and
 * fails on an absent folder. inside compares text alone and expects resolved paths.
 */
#include "core/git_reach/paths.hpp"

namespace kivo::git_reach {

namespace fs = std::filesystem;

namespace {
// The kernel's own bound on the links one path may pass through.
constexpr int kMaxLinks = 40;
}  // namespace

std::optional<fs::path> real_target(const std::string& path, const std::string& folder, std::vector<fs::path>* links) {
  if (path.empty()) return std::nullopt;
  fs::path named(path);
  if (!named.is_absolute()) {
    if (folder.empty() || !fs::path(folder).is_absolute()) return std::nullopt;
    named = fs::path(folder) / named;
  }
  // The components still to walk, the next one last.
  std::vector<fs::path> rest;
  // Pushed in reverse because rest is popped from its back. A link b -> ../c met at /a/b pushes c,
  // then .., so the walk goes from /a back to / and ends at /c.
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
      // Tested before ec, since a library may report an absent file through both the type and the
      // error code.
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

std::optional<fs::path> real_folder(const std::string& folder) {
  if (folder.empty() || !fs::path(folder).is_absolute()) return std::nullopt;
  std::error_code ec;
  auto real = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  return real;
}

// Against the base /w, /w/a/b gives a/b, /x gives ../x and so none, and /w itself gives a lone
// dot, not none.
std::optional<fs::path> inside(const fs::path& target, const fs::path& base) {
  const auto rel = target.lexically_relative(base);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
  return rel;
}

}  // namespace kivo::git_reach
