/*
 * Converts between the parsed JSON nodes of the base reader and AnyCodable, and from AnyCodable to
 * nlohmann JSON and text. Both directions recurse: read builds children before their list or
 * object, while writeTo fills a caller's value in place and reports success through its result.
 * encode runs writeTo first and dumps only if that succeeded.
 */
#include "Services/Glue/Core/AnyCodable.h"

#include <cmath>

namespace kivo {

base::json::ReadResult<AnyCodable> AnyCodable::read(const base::json::Node& n) {
  using base::json::Kind;
  switch (n.kind) {
    case Kind::Null: return AnyCodable(nullptr);
    case Kind::Bool: return AnyCodable(n.boolean);
    case Kind::PosInt:
      // The bound is checked before the cast: 9223372036854775807 stays an integer, while
      // 9223372036854775808 would turn negative as int64_t and so becomes a double, which may lose
      // low digits.
      if (n.uint <= static_cast<uint64_t>(INT64_MAX)) return AnyCodable(static_cast<int64_t>(n.uint));
      return AnyCodable(static_cast<double>(n.uint));
    case Kind::NegInt: return AnyCodable(n.sint);
    case Kind::Float: return AnyCodable(n.number);
    case Kind::String: return AnyCodable(n.text);
    case Kind::Array: {
      Array items;
      items.reserve(n.items.size());
      for (const base::json::Node& item : n.items) {
        auto value = read(item);
        // One unreadable element fails the whole list, so no partial value comes out.
        if (!value) return value;
        items.push_back(std::move(*value));
      }
      return AnyCodable(std::move(items));
    }
    case Kind::Object: {
      Object members;
      for (const base::json::Member& m : n.members) {
        auto value = read(m.value);
        if (!value) return value;
        members.insert_or_assign(m.key, std::move(*value));
      }
      // Object is a std::map, so members are held and later written in key order, not source
      // order.
      return AnyCodable(std::move(members));
    }
  }
  // Reached only when kind matches none of the cases above.
  return std::unexpected(base::json::custom_error("Cannot decode value", n.start));
}

bool AnyCodable::writeTo(nlohmann::ordered_json& out) const {
  return std::visit(
      [&](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out = nullptr;
          return true;
        } else if constexpr (std::is_same_v<T, double>) {
          out = v;
          // nlohmann dumps NaN and infinity as null, so false is the only sign that the number was
          // lost.
          return std::isfinite(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          out = nlohmann::ordered_json::array();
          bool ok = true;
          for (const AnyCodable& item : v) {
            nlohmann::ordered_json element;
            // writeTo stands before ok so that it still runs after an earlier element failed; the
            // array keeps its full length.
            ok = item.writeTo(element) && ok;
            out.push_back(std::move(element));
          }
          return ok;
        } else if constexpr (std::is_same_v<T, Object>) {
          out = nlohmann::ordered_json::object();
          bool ok = true;
          for (const auto& [key, item] : v) ok = item.writeTo(out[key]) && ok;
          return ok;
        } else {
          out = v;
          return true;
        }
      },
      value_);
}

std::optional<std::string> AnyCodable::encode() const {
  nlohmann::ordered_json out;
  if (!writeTo(out)) return std::nullopt;
  try {
    return out.dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kivo
