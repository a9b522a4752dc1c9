/*
 * Turns property values, UUIDs, date-times and optional texts into bytes and back, and parses
 * property values from tagged JSON. The encode functions append to an Encoder; the decode
 * functions consume a Decoder in the same field order, since the bytes carry no field names. A
 * failed read comes back as a DecodeError through ZZ_TRY or an explicit return, so callers stop at
 * the first bad field. Nesting is limited through the depth argument, which callers start at 1.
 */
#include "record_codec.hpp"

#include <fmt/core.h>

#include "base/ids.hpp"
#include "zazazizid/catalog/common.hpp"

namespace zazazizid::catalog::codec {

DecodeError fail(std::string m) { return DecodeError{std::move(m)}; }

// Expects an object with exactly one key naming the type, such as {"List": [{"Integer": 1},
// {"String": "a"}]}. One bad element rejects the entire value. With depth starting at 1, kMaxDepth
// allows 128 levels and the 129th fails.
std::optional<SchemaProperty> property_from_json(const Json& j, int depth) {
  if (depth > kMaxDepth || !j.is_object() || j.size() != 1) return std::nullopt;
  const auto it = j.begin();
  const std::string& key = it.key();
  const Json& v = it.value();
  if (key == "String" && v.is_string()) return SchemaProperty{v.get<std::string>()};
  if (key == "Integer") {
    // is_number_integer is true for unsigned numbers as well, so the two kinds are split: an
    // unsigned value above INT64_MAX is refused instead of wrapping to a negative one. 3.0 is not
    // an Integer, while Float accepts 3.
    if (v.is_number_integer() && !v.is_number_unsigned()) return SchemaProperty{v.get<int64_t>()};
    if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return SchemaProperty{static_cast<int64_t>(v.get<uint64_t>())};
    return std::nullopt;
  }
  if (key == "Float" && v.is_number()) return SchemaProperty{v.get<double>()};
  if (key == "Boolean" && v.is_boolean()) return SchemaProperty{v.get<bool>()};
  if (key == "List" && v.is_array()) {
    SchemaProperty::List items;
    for (const Json& e : v) {
      auto p = property_from_json(e, depth + 1);
      if (!p) return std::nullopt;
      items.push_back(std::move(*p));
    }
    return SchemaProperty{std::move(items)};
  }
  if (key == "Map" && v.is_object()) {
    SchemaProperty::Map m;
    for (const auto& [k, e] : v.items()) {
      auto p = property_from_json(e, depth + 1);
      if (!p) return std::nullopt;
      m.insert_or_assign(k, std::move(*p));
    }
    return SchemaProperty{std::move(m)};
  }
  return std::nullopt;
}


// Pairs hex digits and skips other characters: "0a-FF" gives the bytes 10 and 255, then 14 zero
// bytes. An odd last digit is dropped and bytes past 16 are cut, so the result has 16 bytes for
// any input.
std::string uuid_bytes(std::string_view text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  out.resize(16, '\0');
  return out;
}

std::string uuid_text(std::string_view bytes) {
  std::string hex = base::to_hex(bytes);
  // Inserting from the back keeps the smaller offsets valid; 32 digits become groups of
  // 8-4-4-4-12.
  for (size_t at : {20, 16, 12, 8}) hex.insert(at, 1, '-');
  return hex;
}

void encode_property(Encoder& e, const SchemaProperty& p) {
  // The index of the variant's alternative is the stored type tag, so reordering the alternatives
  // would change the meaning of stored bytes. The cases in decode_property must follow the same
  // order.
  e.variant(static_cast<uint32_t>(p.value.index()));
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) e.text(v);
        else if constexpr (std::is_same_v<T, int64_t>) e.i64(v);
        else if constexpr (std::is_same_v<T, double>) e.f64(v);
        else if constexpr (std::is_same_v<T, bool>) e.boolean(v);
        else if constexpr (std::is_same_v<T, SchemaProperty::List>) {
          e.count(v.size());
          for (const auto& i : v) encode_property(e, i);
        } else {
          e.count(v.size());
          for (const auto& [k, i] : v) {
            e.text(k);
            encode_property(e, i);
          }
        }
      },
      p.value);
}


Decoded<SchemaProperty> decode_property(Decoder& d, int depth) {
  if (depth > kMaxDepth) return std::unexpected(fail("schema property nested too deeply"));
  ZZ_TRY(tag, d.u32());
  switch (tag) {
    case 0: {
      ZZ_TRY(s, d.text());
      return SchemaProperty{std::move(s)};
    }
    case 1: {
      ZZ_TRY(i, d.i64());
      return SchemaProperty{i};
    }
    case 2: {
      ZZ_TRY(f, d.f64());
      return SchemaProperty{f};
    }
    case 3: {
      ZZ_TRY(b, d.boolean());
      return SchemaProperty{b};
    }
    case 4: {
      ZZ_TRY(n, d.count());
      SchemaProperty::List items;
      // n comes from the input, so items grows with the elements actually decoded and is not sized
      // from n up front.
      for (uint64_t i = 0; i < n; ++i) {
        auto p = decode_property(d, depth + 1);
        if (!p) return std::unexpected(p.error());
        items.push_back(std::move(*p));
      }
      return SchemaProperty{std::move(items)};
    }
    case 5: {
      ZZ_TRY(n, d.count());
      SchemaProperty::Map m;
      for (uint64_t i = 0; i < n; ++i) {
        ZZ_TRY(k, d.text());
        ZZ_TRY(p, decode_property(d, depth + 1));
        m.insert_or_assign(std::move(k), std::move(p));
      }
      return SchemaProperty{std::move(m)};
    }
    default:
      return std::unexpected(fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 6", tag)));
  }
}

Decoded<Instant> decode_time(Decoder& d) {
  ZZ_TRY(s, d.text());
  auto t = parse_utc(s);
  if (!t) return std::unexpected(fail(fmt::format("invalid date-time `{}`", s)));
  return *t;
}

Decoded<std::optional<std::string>> decode_opt_text(Decoder& d) {
  ZZ_TRY(tag, d.option_tag());
  if (!tag) return std::optional<std::string>();
  ZZ_TRY(s, d.text());
  return std::optional<std::string>(std::move(s));
}

void encode_opt_text(Encoder& e, const std::optional<std::string>& s) {
  e.boolean(s.has_value());
  if (s) e.text(*s);
}

void encode_uuid(Encoder& e, std::string_view text) {
  e.count(16);
  e.out() += uuid_bytes(text);
}

Decoded<std::string> decode_uuid(Decoder& d) {
  ZZ_TRY(len, d.count());
  if (len != 16) return std::unexpected(fail(fmt::format("invalid length {}, expected 16 bytes", len)));
  std::string raw;
  for (int i = 0; i < 16; ++i) {
    ZZ_TRY(b, d.u8());
    raw.push_back(static_cast<char>(b));
  }
  return uuid_text(raw);
}

}  // namespace zazazizid::catalog::codec
