#include <cmath>
#include <nlohmann/json.hpp>

#include "zazazizid/storage/value.hpp"

namespace zazazizid {

namespace {
nlohmann::json props_json(const PropertyMap& m) {
  nlohmann::json o = nlohmann::json::object();
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}
std::string fixed_text(const FixedOffsetDateTime& f) { return rfc3339(f.instant, f.offset_seconds / 60 * 60); }
}  // namespace

void to_json(nlohmann::json& j, const Node& n) {
  j = nlohmann::json{{"id", n.id}, {"labels", n.labels}, {"properties", props_json(n.properties)}};
}

void to_json(nlohmann::json& j, const Edge& e) {
  j = nlohmann::json{{"id", e.id},
                     {"from_node", e.from_node},
                     {"to_node", e.to_node},
                     {"label", e.label},
                     {"properties", props_json(e.properties)}};
}

void to_json(nlohmann::json& j, const Value& v) {
  using K = Value::Kind;
  auto tagged = [&](const char* name, nlohmann::json payload) {
    j = nlohmann::json::object();
    j[name] = std::move(payload);
  };
  auto seq = [](const std::vector<Value>& items) {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& x : items) a.push_back(x);
    return a;
  };
  switch (v.kind()) {
    case K::String: tagged("String", v.as_string()); break;
    case K::Number:
      tagged("Number", std::isfinite(v.as_number()) ? nlohmann::json(v.as_number()) : nlohmann::json(nullptr));
      break;
    case K::Boolean: tagged("Boolean", v.as_boolean()); break;
    case K::DateTime: tagged("DateTime", rfc3339(v.as_date_time())); break;
    case K::DateTimeWithFixedOffset: tagged("DateTimeWithFixedOffset", fixed_text(v.as_fixed())); break;
    case K::DateTimeWithNamedTz:
      tagged("DateTimeWithNamedTz", nlohmann::json::array({v.as_named().zone, rfc3339(v.as_named().instant)}));
      break;
    case K::TimeWindow:
      tagged("TimeWindow", nlohmann::json{{"start", rfc3339(v.as_time_window().start)}, {"end", rfc3339(v.as_time_window().end)}});
      break;
    case K::Array: tagged("Array", seq(v.as_array())); break;
    case K::List: tagged("List", seq(v.as_list())); break;
    case K::Vector: {
      nlohmann::json a = nlohmann::json::array();
      for (float f : v.as_vector()) a.push_back(std::isfinite(f) ? nlohmann::json(static_cast<double>(f)) : nlohmann::json(nullptr));
      tagged("Vector", std::move(a));
      break;
    }
    case K::Path: {
      nlohmann::json els = nlohmann::json::array();
      for (const auto& e : v.as_path().elements)
        els.push_back({{"node_id", e.node_id}, {"edge_id", e.edge_id ? nlohmann::json(*e.edge_id) : nlohmann::json(nullptr)}});
      tagged("Path", nlohmann::json{{"elements", std::move(els)}});
      break;
    }
    case K::Node: tagged("Node", v.as_node()); break;
    case K::Edge: tagged("Edge", v.as_edge()); break;
    case K::Temporal: {
      const auto& t = v.as_temporal();
      tagged("Temporal", nlohmann::json{{"value", t.value},
                                        {"valid_from", rfc3339(t.valid_from)},
                                        {"valid_to", t.valid_to ? nlohmann::json(rfc3339(*t.valid_to)) : nlohmann::json(nullptr)},
                                        {"transaction_time", rfc3339(t.transaction_time)}});
      break;
    }
    case K::Null: j = "Null"; break;
  }
}

}  // namespace zazazizid
