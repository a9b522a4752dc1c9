// The generic tree walkers (deep copy, debug rendering, JSON form) on a left-deep chain of
// additions `((0 + n.v) + n.v) + ...`, against baselines in the same run:
//  - Hand*: walkers written by hand for exactly the node types of that chain (Binary, PropertyAccess,
//    Literal Integer, Location), producing the same output. They are the floor the generic walkers
//    are measured against.
//  - NaiveJson: the JSON form built the way the walkers used to build it, bottom-up with
//    `object[key] = child`. An ordered object that grows copies every member already in it (its
//    entries have const keys), so that form costs time quadratic in the depth.
// The depth series (25 to 200 levels) shows whether the cost per level stays constant.
#include <benchmark/benchmark.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

#include "zazazizid/ast/walk.hpp"
#include "zazazizid/lexer/debug_text.hpp"

namespace {

using namespace zazazizid::ast;
using Json = nlohmann::ordered_json;

Expression chain(int depth) {
  Expression e = Expression::integer(0);
  for (int i = 0; i < depth; ++i) e = Expression::binary(std::move(e), Operator::Plus, Expression::property("n", "v"));
  return e;
}

// ---- hand-written walkers for the chain's node types ----
void append_u64(std::string& o, std::uint64_t v) {
  char buf[24];
  o.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void hand_render_location(std::string& o, const Location& l) {
  o += "Location { line: ";
  append_u64(o, l.line);
  o += ", column: ";
  append_u64(o, l.column);
  o += ", offset: ";
  append_u64(o, l.offset);
  o += " }";
}

void hand_render(std::string& o, const Expression& e) {
  if (const auto* b = e.get_if<BinaryExpression>()) {
    o += "Binary(BinaryExpression { left: ";
    hand_render(o, *b->left);
    o += ", operator: ";
    o += name_of(b->operator_);
    o += ", right: ";
    hand_render(o, *b->right);
    o += ", location: ";
    hand_render_location(o, b->location);
    o += " })";
  } else if (const auto* p = e.get_if<PropertyAccess>()) {
    o += "PropertyAccess(PropertyAccess { object: ";
    zazazizid::append_debug_quoted(o, p->object);
    o += ", property: ";
    zazazizid::append_debug_quoted(o, p->property);
    o += ", location: ";
    hand_render_location(o, p->location);
    o += " })";
  } else if (const auto* l = e.get_if<Literal>()) {
    o += "Literal(Integer(";
    o += std::to_string(l->get_if<Literal::Integer>()->value);
    o += "))";
  }
}

Expression hand_copy(const Expression& e) {
  if (const auto* b = e.get_if<BinaryExpression>())
    return BinaryExpression{hand_copy(*b->left), b->operator_, hand_copy(*b->right), b->location};
  if (const auto* p = e.get_if<PropertyAccess>()) return PropertyAccess{p->object, p->property, p->location};
  return Expression::integer(e.get_if<Literal>()->get_if<Literal::Integer>()->value);
}

Json::object_t& object(Json& out, std::size_t n) {
  out = Json::object();
  auto& o = out.get_ref<Json::object_t&>();
  o.reserve(n);
  return o;
}
Json& member(Json::object_t& o, const char* key) {
  o.emplace_back(key, nullptr);
  return o.back().second;
}

void hand_json_location(Json& out, const Location& l) {
  auto& o = object(out, 3);
  member(o, "line") = l.line;
  member(o, "column") = l.column;
  member(o, "offset") = l.offset;
}

void hand_json(Json& out, const Expression& e) {
  if (const auto* b = e.get_if<BinaryExpression>()) {
    auto& o = object(member(object(out, 1), "Binary"), 4);
    hand_json(member(o, "left"), *b->left);
    member(o, "operator") = std::string(name_of(b->operator_));
    hand_json(member(o, "right"), *b->right);
    hand_json_location(member(o, "location"), b->location);
  } else if (const auto* p = e.get_if<PropertyAccess>()) {
    auto& o = object(member(object(out, 1), "PropertyAccess"), 3);
    member(o, "object") = p->object;
    member(o, "property") = p->property;
    hand_json_location(member(o, "location"), p->location);
  } else if (const auto* l = e.get_if<Literal>()) {
    member(object(member(object(out, 1), "Literal"), 1), "Integer") = l->get_if<Literal::Integer>()->value;
  }
}

// The earlier way: every level returns its object by value and is stored with operator[].
Json naive_location(const Location& l) {
  Json o = Json::object();
  o["line"] = l.line;
  o["column"] = l.column;
  o["offset"] = l.offset;
  return o;
}

Json naive_json(const Expression& e) {
  Json o = Json::object();
  if (const auto* b = e.get_if<BinaryExpression>()) {
    Json f = Json::object();
    f["left"] = naive_json(*b->left);
    f["operator"] = std::string(name_of(b->operator_));
    f["right"] = naive_json(*b->right);
    f["location"] = naive_location(b->location);
    o["Binary"] = std::move(f);
  } else if (const auto* p = e.get_if<PropertyAccess>()) {
    Json f = Json::object();
    f["object"] = p->object;
    f["property"] = p->property;
    f["location"] = naive_location(p->location);
    o["PropertyAccess"] = std::move(f);
  } else if (const auto* l = e.get_if<Literal>()) {
    Json f = Json::object();
    f["Integer"] = l->get_if<Literal::Integer>()->value;
    o["Literal"] = std::move(f);
  }
  return o;
}

// Every baseline must give exactly what the generic walkers give, or the comparison means nothing.
bool baselines_agree(const Expression& e) {
  std::string hand;
  hand_render(hand, e);
  Json hj;
  hand_json(hj, e);
  std::string copied;
  hand_render(copied, hand_copy(e));
  const auto generic = debug_string(e);
  const auto gj = to_json_value(e);
  return generic && gj && hand == *generic && copied == *generic && hj.dump() == gj->dump() &&
         naive_json(e).dump() == gj->dump();
}

void set_counters(benchmark::State& state, int depth) {
  state.counters["levels"] = depth;
  state.counters["ns_per_level"] =
      benchmark::Counter(static_cast<double>(depth) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <class Fn>
void run(benchmark::State& state, Fn fn) {
  const int depth = static_cast<int>(state.range(0));
  const Expression e = chain(depth);
  if (!baselines_agree(e)) {
    state.SkipWithError("a baseline walker differs from the generic one");
    return;
  }
  for (auto _ : state) fn(e);
  set_counters(state, depth);
}

// ---- generic walkers ----
void BM_Walk_Copy(benchmark::State& state) {
  run(state, [](const Expression& e) { benchmark::DoNotOptimize(deep_copy(e)); });
}
void BM_Walk_Render(benchmark::State& state) {
  run(state, [](const Expression& e) { benchmark::DoNotOptimize(debug_string(e)); });
}
void BM_Walk_Json(benchmark::State& state) {
  run(state, [](const Expression& e) { benchmark::DoNotOptimize(to_json_value(e)); });
}
void BM_Walk_CopyRenderJson(benchmark::State& state) {
  run(state, [](const Expression& e) {
    benchmark::DoNotOptimize(deep_copy(e));
    benchmark::DoNotOptimize(debug_string(e));
    benchmark::DoNotOptimize(to_json_value(e));
  });
}

// ---- baselines ----
void BM_Baseline_HandCopy(benchmark::State& state) {
  run(state, [](const Expression& e) { benchmark::DoNotOptimize(hand_copy(e)); });
}
void BM_Baseline_HandRender(benchmark::State& state) {
  run(state, [](const Expression& e) {
    std::string o;
    o.reserve(256);
    hand_render(o, e);
    benchmark::DoNotOptimize(o);
  });
}
void BM_Baseline_HandJson(benchmark::State& state) {
  run(state, [](const Expression& e) {
    Json j;
    hand_json(j, e);
    benchmark::DoNotOptimize(j);
  });
}
void BM_Baseline_HandCopyRenderJson(benchmark::State& state) {
  run(state, [](const Expression& e) {
    benchmark::DoNotOptimize(hand_copy(e));
    std::string o;
    o.reserve(256);
    hand_render(o, e);
    benchmark::DoNotOptimize(o);
    Json j;
    hand_json(j, e);
    benchmark::DoNotOptimize(j);
  });
}
void BM_Baseline_NaiveJson(benchmark::State& state) {
  run(state, [](const Expression& e) { benchmark::DoNotOptimize(naive_json(e)); });
}

BENCHMARK(BM_Baseline_HandCopy)->Arg(100);
BENCHMARK(BM_Walk_Copy)->Arg(100);
BENCHMARK(BM_Baseline_HandRender)->Arg(100);
BENCHMARK(BM_Walk_Render)->Arg(100);
BENCHMARK(BM_Baseline_NaiveJson)->Arg(100);
BENCHMARK(BM_Baseline_HandJson)->Arg(100);
BENCHMARK(BM_Walk_Json)->Arg(100);
BENCHMARK(BM_Baseline_HandCopyRenderJson)->Arg(100);
BENCHMARK(BM_Walk_CopyRenderJson)->Arg(25)->Arg(50)->Arg(100)->Arg(200);
BENCHMARK(BM_Baseline_NaiveJson)->Arg(25)->Arg(50)->Arg(200);

}  // namespace
