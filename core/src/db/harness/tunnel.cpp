#include "core/db/harness/tunnel.hpp"

#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "common.hpp"

namespace kivo::db::harness {

using namespace detail;

namespace {

constexpr std::string_view kLogTarget = "kivo::db::tunnel";


SqlResult<TunnelConfig> tunnel_from_row(const Statement& s, int) {
  RowReader r(s);
  TunnelConfig t;
  t.username = r.text();
  t.tunnel_token = r.text();
  t.local_port = r.i32();
  t.metrics_port = r.i32();
  t.enabled = r.i32() != 0;
  t.created_at = r.text();
  t.updated_at = r.text();
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return t;
}

std::unexpected<HvError> get_error(const HvError& e) { return hv_message("Get tunnel config error: " + e.to_string()); }

}  // namespace

HvExpected<std::optional<TunnelConfig>> get_tunnel_row(KivoDb& db) {
  auto row = read_one(db.conn(),
                      "SELECT username, tunnel_token, local_port, metrics_port, enabled, created_at, updated_at "
                      "FROM tunnel_config WHERE id = 'default'",
                      "Get tunnel config error: ", tunnel_from_row);
  if (!row) return std::unexpected(row.error());
  return std::move(*row);
}

HvExpected<std::optional<TunnelConfig>> get_tunnel_config(KivoDb& db, credentials::CredentialStore& store) {
  auto& c = db.conn();
  auto row = read_one(c,
                      "SELECT username, tunnel_token, local_port, metrics_port, enabled, created_at, updated_at "
                      "FROM tunnel_config WHERE id = 'default'",
                      "Get tunnel config error: ", tunnel_from_row);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<TunnelConfig>{};
  TunnelConfig config = std::move(**row);
  const std::string column = std::move(config.tunnel_token);
  const std::string reference = credentials::reference_to(kTunnelTokenKey);

  auto item = store.get(kTunnelTokenKey);
  if (!item) return get_error(item.error());
  if (*item) {
    config.tunnel_token = std::move(**item);
  } else if (column == reference || column.empty()) {
    // The item is gone (the keyring was reset): there is no token to give.
    base::log::warn(kLogTarget, "tunnel token missing from the credential store");
  } else {
    config.tunnel_token = column;
  }

  // A token still in the clear in the row moves into the credential store now; the row keeps only
  // the reference. The update is conditional so that a concurrent write is never overwritten.
  if (column != reference && !column.empty()) {
    bool stored = item->has_value();
    if (!stored) {
      if (auto r = store.set(kTunnelTokenKey, column); r) {
        stored = true;
      } else {
        base::log::warn(kLogTarget, "could not move the tunnel token into the credential store: {}", r.error().to_string());
      }
    }
    if (stored) {
      if (auto r = c.execute("UPDATE tunnel_config SET tunnel_token = ? WHERE id = 'default' AND tunnel_token = ?", reference, column);
          !r) {
        base::log::warn(kLogTarget, "could not replace the tunnel token in kivo.db by its reference: {}", r.error().message);
      }
    }
  }
  return std::optional<TunnelConfig>(std::move(config));
}

HvExpected<void> set_tunnel_config(KivoDb& db, credentials::CredentialStore& store, const TunnelConfig& config) {
  const std::string now = base::rfc3339_now();
  if (auto r = store.set(kTunnelTokenKey, config.tunnel_token); !r) {
    return hv_message("Set tunnel config error: " + r.error().to_string());
  }
  return write(db.conn(),
               "INSERT INTO tunnel_config (id, username, tunnel_token, local_port, metrics_port, enabled, created_at, updated_at) "
               "VALUES ('default', ?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT(id) DO UPDATE SET username = excluded.username, tunnel_token = excluded.tunnel_token, "
               "local_port = excluded.local_port, metrics_port = excluded.metrics_port, enabled = excluded.enabled, "
               "updated_at = excluded.updated_at",
               "Set tunnel config error: ", config.username, credentials::reference_to(kTunnelTokenKey), config.local_port,
               config.metrics_port, config.enabled, now, now);
}

HvExpected<void> clear_tunnel_config(KivoDb& db, credentials::CredentialStore& store) {
  if (auto r = write(db.conn(), "DELETE FROM tunnel_config WHERE id = 'default'", "Clear tunnel config error: "); !r) return r;
  if (auto r = store.remove(kTunnelTokenKey); !r) return hv_message("Clear tunnel config error: " + r.error().to_string());
  return {};
}

HvExpected<TunnelConfig> read_tunnel_config_json(std::string_view text) {
  namespace bj = base::json;
  auto read = [](const bj::Node& n) -> bj::ReadResult<TunnelConfig> {
    TunnelConfig out;
    bj::StructReader r(n, "TunnelConfig",
                       {"username", "tunnel_token", "local_port", "metrics_port", "enabled", "created_at", "updated_at"});
    auto assign = [](auto result, auto& into) -> bj::ReadResult<void> {
      if (!result) return std::unexpected(result.error());
      into = std::move(*result);
      return {};
    };
    auto done = r.read([&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
      switch (i) {
        case 0: return assign(bj::read_string(v), out.username);
        case 1: return assign(bj::read_string(v), out.tunnel_token);
        case 2: return assign(bj::read_i32(v), out.local_port);
        case 3: return assign(bj::read_i32(v), out.metrics_port);
        case 4: return assign(bj::read_bool(v), out.enabled);
        case 5: return assign(bj::read_optional(v, bj::read_string), out.created_at);
        default: return assign(bj::read_optional(v, bj::read_string), out.updated_at);
      }
    });
    if (!done) return std::unexpected(done.error());
    if (auto req = r.require({0, 1, 2, 3, 4}); !req) return std::unexpected(req.error());
    return out;
  };
  auto r = bj::read_text(text, read);
  if (!r) return hv_fail(HvError::json(r.error().to_string()));
  return std::move(*r);
}

}  // namespace kivo::db::harness
