/*
 * Small stateless builders for the JSON of a tool definition, plus a helper for multi-line text.
 * What property returns is placed by the caller into the properties handed to object.
 */
#include "schema.hpp"

namespace kivo::tools::schema {

Json annotations(bool read_only, bool destructive, bool idempotent, bool open_world) {
  Json a = Json::object();
  a["readOnlyHint"] = read_only;
  a["destructiveHint"] = destructive;
  a["idempotentHint"] = idempotent;
  a["openWorldHint"] = open_world;
  return a;
}

Json property(std::string_view type, std::optional<std::string_view> description,
              std::span<const std::string_view> enumeration) {
  Json p = Json::object();
  p["type"] = type;
  // An empty list means no restriction: "enum" is left out, since an empty one would allow no
  // value.
  if (!enumeration.empty()) {
    Json e = Json::array();
    for (auto v : enumeration) e.push_back(v);
    p["enum"] = std::move(e);
  }
  if (description) p["description"] = *description;
  return p;
}

Json object(Json properties, std::initializer_list<std::string_view> required) {
  Json s = Json::object();
  s["type"] = "object";
  s["properties"] = std::move(properties);
  Json r = Json::array();
  // The names are not checked against the properties; an empty list still gives "required": [].
  for (auto v : required) r.push_back(v);
  s["required"] = std::move(r);
  return s;
}

std::string lines(std::initializer_list<std::string_view> text) {
  std::string out;
  for (auto line : text) {
    out += line;
    out.push_back('\n');
  }
  return out;
}

}  // namespace kivo::tools::schema
