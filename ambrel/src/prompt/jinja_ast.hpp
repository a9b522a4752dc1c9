#pragma once
// The compiled form of a template: a tree of statements and expressions, immutable once built.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ambrel/prompt/jinja.hpp"

namespace ambrel::jinja {

// Faults inside the engine travel as this exception and become an error text at the API edge.
struct TemplateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class EK : uint8_t {
  Literal, Name, Attr, Item, Slice, Call, Filter, Test, Neg, Pos, Not, And, Or, Binary, Compare,
  Cond, ListLit, TupleLit, DictLit,
};

enum class Op : uint8_t {
  None, Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Concat,
  Eq, Ne, Lt, Le, Gt, Ge, In, NotIn,
};

struct Expr;
using ExprP = std::unique_ptr<Expr>;

struct Expr {
  EK kind;
  int line = 0;
  int depth = 1;           // height of this subtree, bounded at parse time
  Op op = Op::None;
  bool negate = false;     // "is not"
  int builtin = -1;        // resolved filter or test number
  Value lit;
  std::string name;        // variable, attribute, filter or test name
  std::vector<ExprP> kids; // operands; for calls, filters and tests kids[0] is the subject
  std::vector<std::pair<std::string, ExprP>> kwargs;
  std::vector<Op> ops;     // comparison chain operators
};

enum class SK : uint8_t { Data, Print, If, For, Set, SetBlock, Macro, Break, Continue, FilterBlock };

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;
using Body = std::vector<StmtP>;

struct Stmt {
  SK kind;
  int line = 0;
  std::string text;                    // Data
  ExprP expr;                          // Print, Set value, For iterable, FilterBlock filter chain
  std::vector<std::pair<ExprP, Body>> branches;  // If: conditions and bodies
  Body body;                           // For, SetBlock, Macro, FilterBlock; If's else
  Body else_body;                      // For
  std::vector<std::string> targets;    // For and Set names; Set "ns.attr" uses attr_owner
  std::string attr_owner;              // Set ns.attr: the namespace variable
  ExprP filter;                        // For ... if cond
  std::string name;                    // Macro
  std::vector<std::pair<std::string, ExprP>> params;  // Macro
};

struct Program {
  Body body;
  Options options;
  // Size of the latest rendered text, reserved up front by the next render so that the output
  // is not copied again and again while it grows.
  mutable std::atomic<size_t> size_hint{0};
};

// Filter and test tables shared by the parser (name resolution) and the renderer.
int find_filter(const std::string& name);
int find_test(const std::string& name);

// Value helpers shared by the parts of the engine.
bool truthy(const Value& v);
std::string to_str(const Value& v);    // Python str()
std::string to_repr(const Value& v);   // Python repr()
bool values_equal(const Value& a, const Value& b);
std::string type_name(const Value& v);
void write_json(std::string& out, const Value& v, int indent, int depth);

}  // namespace ambrel::jinja
