#pragma once
// A compact rendering of parsed trees for the parser's test tables: records as Name{field=value},
// leaving out locations, absent options, empty lists, false flags and DISTINCT None, so a table row
// shows only what the query text put into the tree.
#include <map>
#include <regex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zazazizid/ast/ast.hpp"
#include "zazazizid/lexer/debug_text.hpp"
#include "zazazizid/parser/parser.hpp"

namespace parser_test {

namespace ast = zazazizid::ast;

template <class T> struct IsOpt : std::false_type {};
template <class T> struct IsOpt<std::optional<T>> : std::true_type {};
template <class T> struct IsVec : std::false_type {};
template <class T> struct IsVec<std::vector<T>> : std::true_type {};
template <class T> struct IsBox : std::false_type {};
template <class T> struct IsBox<ast::Box<T>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V> struct IsMap<std::map<K, V>> : std::true_type {};
template <class T> concept Described = requires { T::kShape; };

template <class T>
bool is_empty(const T& v) {
  if constexpr (IsOpt<T>::value) return !v.has_value();
  else if constexpr (IsVec<T>::value || IsMap<T>::value) return v.empty();
  else if constexpr (IsBox<T>::value) return !static_cast<bool>(v);
  else if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_same_v<T, ast::DistinctQualifier>) return v == ast::DistinctQualifier::None;
  else if constexpr (std::is_same_v<T, ast::Location>) return true;
  else return false;
}

template <class T> void render(std::string& o, const T& v);

template <class T>
void render_fields(std::string& o, const T& v) {
  o += '{';
  bool first = true;
  T::each_field(v, [&](std::string_view key, const auto& f) {
    if (is_empty(f)) return;
    if (!first) o += ' ';
    first = false;
    o += key;
    o += '=';
    render(o, f);
  });
  o += '}';
}

template <class A>
void render_alt(std::string& o, std::string_view name, const A& alt) {
  o += name;
  if constexpr (Described<A>) {
    if constexpr (A::kShape == ast::Shape::Unit) {
    } else if constexpr (A::kShape == ast::Shape::Newtype) {
      o += '(';
      render(o, alt.value);
      o += ')';
    } else if constexpr (A::kShape == ast::Shape::Tuple) {
      o += '(';
      bool first = true;
      A::each_field(alt, [&](std::string_view, const auto& f) {
        if (!first) o += ", ";
        first = false;
        render(o, f);
      });
      o += ')';
    } else if constexpr (A::kShape == ast::Shape::Sum) {
      o += '(';
      render(o, alt);
      o += ')';
    } else {
      render_fields(o, alt);  // a record or a struct variant: shown under the variant's name
    }
  } else {
    o += '(';
    render(o, alt);
    o += ')';
  }
}

template <class T>
void render(std::string& o, const T& v) {
  if constexpr (Described<T>) {
    if constexpr (T::kShape == ast::Shape::Sum) {
      std::visit([&](const auto& alt) { render_alt(o, T::kAltNames[v.value.index()], alt); }, v.value);
    } else {
      o += T::kName;
      render_fields(o, v);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    zazazizid::append_debug_quoted(o, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    o += v ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    o += ast::name_of(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    zazazizid::append_debug_float(o, v);
  } else if constexpr (std::is_integral_v<T>) {
    o += std::to_string(v);
  } else if constexpr (IsBox<T>::value) {
    if (v) render(o, *v);
  } else if constexpr (IsOpt<T>::value) {
    if (v) render(o, *v);
  } else if constexpr (IsVec<T>::value) {
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o += ", ";
      render(o, v[i]);
    }
    o += ']';
  } else if constexpr (IsMap<T>::value) {
    o += '{';
    bool first = true;
    for (const auto& [k, x] : v) {
      if (!first) o += ", ";
      first = false;
      o += k + ": ";
      render(o, x);
    }
    o += '}';
  }
}

template <class T>
std::string compact(const T& v) {
  std::string o;
  render(o, v);
  return o;
}

// Shortens the two shapes that fill most rows: MATCH (a) RETURN a becomes Basic(a), and a MATCH
// clause of one bare node becomes Match(a).
inline std::string abbreviate(std::string s) {
  static const std::regex basic(
      R"re(Basic\{match_clause=MatchClause\{patterns=\[PathPattern\{elements=\[Node\{identifier="(\w+)"\}\]\}\]\} return_clause=ReturnClause\{items=\[ReturnItem\{expression=Variable\{name="\1"\}\}\]\}\})re");
  static const std::regex match(R"re(MatchClause\{patterns=\[PathPattern\{elements=\[Node\{identifier="(\w+)"\}\]\}\]\})re");
  return std::regex_replace(std::regex_replace(s, basic, "Basic($1)"), match, "Match($1)");
}

// The statement of a parsed text, or "error: " and the error's display text.
inline std::string tree(std::string_view text) {
  auto doc = zazazizid::parser::parse_query(text);
  if (!doc) return "error: " + doc.error().display();
  return abbreviate(compact(doc->statement));
}

// The expression of `RETURN <text>`, or the parse error as above.
inline std::string expr(std::string_view text) {
  auto doc = zazazizid::parser::parse_query("RETURN " + std::string(text));
  if (!doc) return "error: " + doc.error().display();
  const auto* q = doc->statement.get_if<ast::Query>();
  const auto* r = q ? q->get_if<ast::ReturnQuery>() : nullptr;
  if (!r || r->return_clause.items.size() != 1 || r->group_clause || r->order_clause || r->limit_clause)
    return "not a single RETURN item: " + compact(doc->statement);
  return abbreviate(compact(r->return_clause.items[0].expression));
}

struct Case {
  const char* text;
  const char* expected;
};

}  // namespace parser_test
