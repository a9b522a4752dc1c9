// The text forms of their own: TypeSpec's canonical keyword text and CatalogPath's path text.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/ast/walk.hpp"

namespace zazazizid::ast {
namespace {

// Merges the lambdas into one callable, so std::visit picks a branch by overload resolution. With
// no catch-all lambda in the list below, a type alternative that lacks its own branch fails to
// compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

void append_number(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the buffer holds any input and the error code of
  // to_chars needs no test. The digits are not null-terminated, hence the append by pointer range.
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// WORD or WORD(n), with `open` and `close` around the number.
void sized(std::string& out, std::string_view word, std::optional<std::uint64_t> n, char open = '(', char close = ')') {
  out += word;
  // An absent number leaves the bare word, while a present zero is still written, as in STRING(0).
  if (!n) return;
  out += open;
  append_number(out, *n);
  out += close;
}

std::optional<std::uint64_t> widen(const OptU8& p) { return p ? std::optional<std::uint64_t>(*p) : std::nullopt; }

void timed(std::string& out, std::string_view word, const OptU8& p, bool with_timezone) {
  // The precision goes before the suffix: precision 3 with a zone gives TIMESTAMP(3) WITH TIME
  // ZONE.
  sized(out, word, widen(p));
  if (with_timezone) out += " WITH TIME ZONE";
}

void write(std::string& out, const TypeSpec& t, std::size_t depth) {
  // Bounds the recursion through REF and list types; past the bound the text is cut to dots and no
  // longer names the full type.
  if (depth > kMaxTreeDepth) {
    out += "...";
    return;
  }
  using T = TypeSpec;
  std::visit(Overload{
      [&](const T::Boolean&) { out += "BOOLEAN"; },
      [&](const T::String& v) { sized(out, "STRING", v.max_length); },
      [&](const T::Bytes& v) { sized(out, "BYTES", v.max_length); },
      [&](const T::Decimal& v) {
        out += "DECIMAL";
        if (v.precision) {
          out += '(';
          append_number(out, *v.precision);
          // The scale is written only inside the precision's parentheses: 10 and 2 give
          // DECIMAL(10,2), and a scale without a precision gives plain DECIMAL.
          if (v.scale) {
            out += ',';
            append_number(out, *v.scale);
          }
          out += ')';
        }
      },
      [&](const T::Integer&) { out += "INTEGER"; },
      [&](const T::BigInt&) { out += "BIGINT"; },
      [&](const T::SmallInt&) { out += "SMALLINT"; },
      [&](const T::Int128&) { out += "INT128"; },
      [&](const T::Int256&) { out += "INT256"; },
      [&](const T::Float& v) { sized(out, "FLOAT", widen(v.precision)); },
      [&](const T::Float32&) { out += "FLOAT32"; },
      [&](const T::Real&) { out += "REAL"; },
      [&](const T::Double&) { out += "DOUBLE"; },
      [&](const T::Vector& v) { sized(out, "VECTOR", v.dimension, '[', ']'); },
      [&](const T::Date&) { out += "DATE"; },
      [&](const T::Time& v) { timed(out, "TIME", v.precision, v.with_timezone); },
      [&](const T::Timestamp& v) { timed(out, "TIMESTAMP", v.precision, v.with_timezone); },
      [&](const T::ZonedTime& v) { timed(out, "TIME", v.precision, true); },
      [&](const T::ZonedDateTime& v) { timed(out, "TIMESTAMP", v.precision, true); },
      [&](const T::LocalTime& v) { timed(out, "TIME", v.precision, false); },
      [&](const T::LocalDateTime& v) { timed(out, "TIMESTAMP", v.precision, false); },
      [&](const T::Duration& v) { timed(out, "DURATION", v.precision, false); },
      [&](const T::Reference& v) {
        // The target can be missing in two ways, as an empty optional or as an empty box; both
        // give plain REF.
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
        // The element comes first, so brackets read from the inside out: a list of at most 3
        // unbounded INTEGER lists becomes INTEGER[][3].
        if (v.element_type) write(out, *v.element_type, depth + 1);
        if (v.max_length) {
          out += '[';
          append_number(out, *v.max_length);
          out += ']';
        } else {
          out += "[]";
        }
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
  // The leading slash is always there: no segments give "/", and the segments a and b give "/a/b".
  std::string out = "/";
  for (std::size_t i = 0; i < path.segments.size(); ++i) {
    if (i) out += "/";
    out += path.segments[i];
  }
  return out;
}

}  // namespace zazazizid::ast
