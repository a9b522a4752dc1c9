/*
 * Keeps the catalog of MCP servers as a JSON file with one "mcpServers" object, and converts
 * between that file and McpCatalog. Reading goes from file to UTF-8 check to parse; writing
 * renders the whole catalog and replaces the file atomically. update_catalog() ties both into one
 * read, change and write cycle under a lock for that path. The other functions take no lock, so a
 * separate read followed by a write can lose a change made in between.
 */
#include "core/integration/catalog.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "json_util.hpp"

namespace kivo::integration {

namespace bj = base::json;
using Void = bj::ReadResult<void>;

std::string to_json_text(const McpServerConfig& s) { return detail::dump(detail::to_ordered(s)); }

namespace {

bj::ReadResult<McpCatalog> read_catalog_node(const bj::Node& n) {
  static constexpr std::string_view kFields[] = {"mcpServers"};
  McpCatalog c;
  bj::StructReader r(n, "McpCatalog", kFields);
  auto ok = r.read(
      [&](size_t, const bj::Node& v) -> Void {
        return bj::read_map(v, [&](const std::string& name, const bj::Node& entry) -> Void {
          auto s = read_mcp_server_config(entry);
          if (!s) return std::unexpected(s.error());
          c.servers.insert_or_assign(name, std::move(*s));
          return {};
        });
      },
      [](size_t) { return true; });
  // No require() follows, so an object without "mcpServers" reads as an empty catalog.
  if (!ok) return std::unexpected(ok.error());
  return c;
}

std::unexpected<HvError> io_error(int err) { return hv_fail(HvError::io(base::os_error_text(err))); }

}  // namespace

bj::ReadResult<McpServerConfig> read_mcp_server_config(const bj::Node& n) {
  // Each variant reads its own "auth_type" ("none" when missing).
  AuthType auth = AuthType::None;
  // Stdio is tried first, so an entry that would satisfy both forms becomes a stdio server.
  if (auto s = detail::try_stdio(n, false, &auth)) return McpServerConfig{std::move(*s), auth};
  // The failed attempt was given the address of auth and may have changed it, so it is reset
  // before the second one.
  auth = AuthType::None;
  if (auto h = detail::try_http(n, &auth)) return McpServerConfig{std::move(*h), auth};
  // Neither attempt's own reason is kept; the caller gets this general message placed at the end
  // of the entry.
  return std::unexpected(bj::custom_error("data did not match any variant of untagged enum McpServerConfig", n.end));
}

namespace catalog {

std::string render(const McpCatalog& c) {
  detail::Ordered servers = detail::Ordered::object();
  for (const auto& [name, entry] : c.servers) servers[name] = detail::to_ordered(entry);
  detail::Ordered root = detail::Ordered::object();
  root["mcpServers"] = std::move(servers);
  return detail::dump(root, 2);
}

HvExpected<McpCatalog> parse(std::string_view text) {
  auto c = bj::read_text(text, read_catalog_node);
  if (!c) return hv_fail(HvError::json(c.error().to_string()));
  return std::move(*c);
}

HvExpected<McpCatalog> read_catalog(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) return hv_fail(HvError::io(text.error().message));
  if (!base::is_valid_utf8(*text)) return hv_fail(HvError::io("stream did not contain valid UTF-8"));
  return parse(*text);
}

HvExpected<void> write_catalog(const std::filesystem::path& path, const McpCatalog& c) {
  if (auto r = base::write_file_atomic(path, render(c)); !r) return hv_fail(HvError::io(r.error().message));
  return {};
}

HvExpected<McpCatalog> load_or_create_catalog(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only a file that is not there is created; a file that cannot be looked at (permissions, a
    // broken mount) is an error, so an existing catalog is never replaced by an empty one.
    if (errno != ENOENT) return io_error(errno);
    McpCatalog empty;
    if (auto w = write_catalog(path, empty); !w) return std::unexpected(w.error());
    return empty;
  }
  return read_catalog(path);
}

namespace {

// Gives one mutex per path for the life of the process; entries are never removed. It orders
// threads in this process, not other processes writing the same file.
std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
  std::error_code ec;
  // Resolves symlinks and ".." so that different spellings of one file share a lock; the weak form
  // also accepts a file that does not exist yet.
  auto key = std::filesystem::weakly_canonical(path, ec);
  const std::string k = ec ? path.lexically_normal().string() : key.string();
  std::lock_guard g(registry_mutex);
  auto& m = locks[k];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

}  // namespace

HvExpected<McpCatalog> update_catalog(const std::filesystem::path& path, const std::function<HvExpected<void>(McpCatalog&)>& change,
                                      const std::function<HvExpected<void>(const McpCatalog&)>& after_write) {
  // The mutex is not recursive and stays held through both callbacks, so neither may call
  // update_catalog() for the same path. m is declared before the guard and so outlives it.
  auto m = lock_for(path);
  std::lock_guard g(*m);
  auto c = load_or_create_catalog(path);
  if (!c) return c;
  // An error from change returns before the write, so its edits to the copy in memory are dropped.
  if (auto r = change(*c); !r) return std::unexpected(r.error());
  if (auto w = write_catalog(path, *c); !w) return std::unexpected(w.error());
  if (after_write) {
    // By now the new catalog is on disk; an error here reaches the caller but does not undo the
    // write.
    if (auto r = after_write(*c); !r) return std::unexpected(r.error());
  }
  return c;
}

}  // namespace catalog
}  // namespace kivo::integration
