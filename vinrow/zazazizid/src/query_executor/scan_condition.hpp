#pragma once
// A scan's condition read straight from each node's stored properties: the property names and
// constants are resolved once per scan, and a node's value is compared where it lies, without
// being decoded into a Value.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eval.hpp"

namespace zazazizid::executor {

// A value of a node as read where it lies: Null (or absent), a number, a text, or of another kind
// (read it with the evaluator).
struct InPlace {
  enum class Kind : uint8_t { Null, Number, Text, Other } kind = Kind::Null;
  double x = 0;
  std::string_view text;
  // The value it is; none for another kind.
  std::optional<Value> value() const {
    if (kind == Kind::Number) return Value::number(x);
    if (kind == Kind::Text) return Value::string(std::string(text));
    if (kind == Kind::Null) return Value::null();
    return std::nullopt;
  }
};

// Reads `var.p` of nodes of one graph as the evaluator does, without decoding them: the node's
// value, Null when it has none (its identifier for an `id` it lacks). A node whose stored forms do
// not give back its values exactly reads as Other.
class PropertyReader {
 public:
  PropertyReader(const GraphCache& graph, std::string_view property)
      : symbol_(graph.symbol_of(property)), id_(property == "id") {}
  InPlace read(const NodeRef& n) const;

 private:
  std::optional<uint32_t> symbol_;
  bool id_;
};

class ScanCondition {
 public:
  // The condition as tests of the node under `var` in `graph`, when each of its conjuncts is one of
  // these (either way round): `var.p op k` with op one of = <> < <= > >= and k a literal or a bound
  // parameter holding a number or a text; `labels(var)[i] op k` likewise; `var.p IN [...]` or
  // NOT IN over a literal list of texts. None for any other condition.
  static std::optional<ScanCondition> compile(const ast::Expression& condition, std::string_view var,
                                              const GraphCache& graph, const ExecutionContext& ctx);

  // Whether the condition is true (not false or Null) for the node. None when some value it reads
  // is of another kind than a number, a text or Null, or an order comparison meets two kinds (an
  // error): the node is then evaluated as written, which gives the same answer or error.
  std::optional<bool> test(const NodeRef& n) const;

 private:
  enum class Op : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };
  struct Test {
    Op op = Op::Eq;
    std::optional<PropertyReader> property;  // else labels(var)[index]
    size_t index = 0;
    bool number = false;  // the constant is a number, else a text (or texts for IN)
    double x = 0;
    std::string text;
    std::vector<std::string> texts;
  };
  // True, false, Null, or unknown (read as written).
  enum class Truth : uint8_t { True, False, Null, Unknown };
  static Truth check(const Test& t, const NodeRef& n);
  std::vector<Test> tests_;
};

}  // namespace zazazizid::executor
