#pragma once
// Pieces of the compact binary record form shared by the catalogs that store one (schema, graph
// metadata, security): UUIDs as 16 bytes after their length, date-times as RFC 3339 texts, optional
// texts and the six-variant property values.
#include <optional>
#include <string>
#include <string_view>

#include "zazazizid/catalog/operations.hpp"
#include "zazazizid/catalog/providers/schema.hpp"
#include "zazazizid/storage/encoding.hpp"
#include "zazazizid/storage/value.hpp"

#define ZZ_TRY(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

namespace zazazizid::catalog::codec {

using storage::DecodeError;
using storage::Decoded;
using storage::Decoder;
using storage::Encoder;

inline constexpr int kMaxDepth = 128;

DecodeError fail(std::string m);
// Hyphenated UUID text <-> its 16 bytes.
std::string uuid_bytes(std::string_view text);
std::string uuid_text(std::string_view bytes);
void encode_uuid(Encoder& e, std::string_view text);
Decoded<std::string> decode_uuid(Decoder& d);
Decoded<Instant> decode_time(Decoder& d);
void encode_opt_text(Encoder& e, const std::optional<std::string>& s);
Decoded<std::optional<std::string>> decode_opt_text(Decoder& d);
void encode_property(Encoder& e, const SchemaProperty& p);
Decoded<SchemaProperty> decode_property(Decoder& d, int depth);
std::optional<SchemaProperty> property_from_json(const Json& j, int depth);

}  // namespace zazazizid::catalog::codec
