#pragma once
// The relay tunnel's configuration: the single row "default" of tunnel_config. Its access token is
// a secret: it lives in the credential store under kTunnelTokenKey, and the row's `tunnel_token`
// column holds only the reference to that item. A column that still holds a token in the clear
// (written before tokens moved to the credential store) is moved there on the next read or write.
#include <optional>
#include <string_view>

#include "core/credentials/store.hpp"
#include "core/db/pool.hpp"
#include "core/db/records.hpp"

namespace kivo::db::harness {

inline constexpr std::string_view kTunnelTokenKey = "tunnel_token/default";

// The configuration with its token from the credential store, or none when there is no row.
// "Get tunnel config error: {}" (the database or the credential store).
HvExpected<std::optional<TunnelConfig>> get_tunnel_config(KivoDb& db, credentials::CredentialStore& store);

// The row as it is stored, without asking the credential store (its `tunnel_token` is the column's
// text, never the secret): what the start-up and the relay's status need, which a locked or absent
// keyring must not stop. "Get tunnel config error: {}".
HvExpected<std::optional<TunnelConfig>> get_tunnel_row(KivoDb& db);

// Puts the token into the credential store, then inserts or updates the row (created_at kept on
// update; the record's timestamps are ignored). When the credential store fails the row is not
// touched. "Set tunnel config error: {}".
HvExpected<void> set_tunnel_config(KivoDb& db, credentials::CredentialStore& store, const TunnelConfig& config);

// Deletes the row, then the token's item; neither being there is no error.
// "Clear tunnel config error: {}".
HvExpected<void> clear_tunnel_config(KivoDb& db, credentials::CredentialStore& store);

// Reads a TunnelConfig from JSON text: an object (keys in any order, unknown keys skipped, a
// repeated key refused) or an array of the seven values in field order. The error is the JSON
// reader's text with its position ("missing field `enabled` at line 1 column 80").
HvExpected<TunnelConfig> read_tunnel_config_json(std::string_view text);

}  // namespace kivo::db::harness
