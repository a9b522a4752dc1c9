// The text forms of their own: TypeSpec's canonical keyword text and CatalogPath's path text.
#include <string>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/ast/walk.hpp"

namespace zazazizid::ast {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::string paren(const char* word, const OptU8& p) {
  std::string s = word;
  if (p) s += "(" + std::to_string(*p) + ")";
  return s;
}

void write(std::string& out, const TypeSpec& t, std::size_t depth) {
  if (depth > kMaxTreeDepth) {
    out += "...";
    return;
  }
  using T = TypeSpec;
  std::visit(Overload{
      [&](const T::Boolean&) { out += "BOOLEAN"; },
      [&](const T::String& v) { out += v.max_length ? "STRING(" + std::to_string(*v.max_length) + ")" : "STRING"; },
      [&](const T::Bytes& v) { out += v.max_length ? "BYTES(" + std::to_string(*v.max_length) + ")" : "BYTES"; },
      [&](const T::Decimal& v) {
        out += "DECIMAL";
        if (v.precision) {
          out += "(" + std::to_string(*v.precision);
          if (v.scale) out += "," + std::to_string(*v.scale);
          out += ")";
        }
      },
      [&](const T::Integer&) { out += "INTEGER"; },
      [&](const T::BigInt&) { out += "BIGINT"; },
      [&](const T::SmallInt&) { out += "SMALLINT"; },
      [&](const T::Int128&) { out += "INT128"; },
      [&](const T::Int256&) { out += "INT256"; },
      [&](const T::Float& v) { out += paren("FLOAT", v.precision); },
      [&](const T::Float32&) { out += "FLOAT32"; },
      [&](const T::Real&) { out += "REAL"; },
      [&](const T::Double&) { out += "DOUBLE"; },
      [&](const T::Vector& v) { out += v.dimension ? "VECTOR[" + std::to_string(*v.dimension) + "]" : "VECTOR"; },
      [&](const T::Date&) { out += "DATE"; },
      [&](const T::Time& v) { out += paren("TIME", v.precision) + (v.with_timezone ? " WITH TIME ZONE" : ""); },
      [&](const T::Timestamp& v) { out += paren("TIMESTAMP", v.precision) + (v.with_timezone ? " WITH TIME ZONE" : ""); },
      [&](const T::ZonedTime& v) { out += paren("TIME", v.precision) + " WITH TIME ZONE"; },
      [&](const T::ZonedDateTime& v) { out += paren("TIMESTAMP", v.precision) + " WITH TIME ZONE"; },
      [&](const T::LocalTime& v) { out += paren("TIME", v.precision); },
      [&](const T::LocalDateTime& v) { out += paren("TIMESTAMP", v.precision); },
      [&](const T::Duration& v) { out += paren("DURATION", v.precision); },
      [&](const T::Reference& v) {
        if (v.target_type && *v.target_type) {
          out += "REF(";
          write(out, **v.target_type, depth + 1);
          out += ")";
        } else {
          out += "REF";
        }
      },
      [&](const T::Path&) { out += "PATH"; },
      [&](const T::List& v) {
        if (v.element_type) write(out, *v.element_type, depth + 1);
        out += v.max_length ? "[" + std::to_string(*v.max_length) + "]" : "[]";
      },
      [&](const T::Record&) { out += "RECORD"; },
      [&](const T::Graph&) { out += "GRAPH"; },
      [&](const T::BindingTable&) { out += "BINDING_TABLE"; },
  }, t.value);
}

}  // namespace

std::string to_string(const TypeSpec& type) {
  std::string out;
  write(out, type, 0);
  return out;
}

std::string to_string(const CatalogPath& path) {
  std::string out = "/";
  for (std::size_t i = 0; i < path.segments.size(); ++i) {
    if (i) out += "/";
    out += path.segments[i];
  }
  return out;
}

}  // namespace zazazizid::ast
