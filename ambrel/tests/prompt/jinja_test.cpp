// Template engine behaviour that the differential test cannot show: error texts with lines,
// robustness on malformed templates, and concurrent renders of one compiled template.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "ambrel/prompt/jinja.hpp"

namespace {

using namespace ambrel::jinja;

// Each broken template must fail in compile itself, with the whole message matched, line suffix
// included.
TEST(Jinja, ErrorsNameTheLine) {
  struct Row {
    const char* tmpl;
    const char* error;
  };
  const Row rows[] = {
      {"a\n{% if x %}\nb", "unexpected end of template, expected 'elif' (line 3)"},
      {"a\n\n{{ x | nosuch }}", "no filter named 'nosuch' (line 3)"},
      {"{{ x is nosuch }}", "no test named 'nosuch' (line 1)"},
      {"{% frobnicate %}", "unknown tag 'frobnicate' (line 1)"},
      {"{{ 'open }}", "unexpected end of string (line 1)"},
      {"{# open", "missing end of comment tag (line 1)"},
      {"{{ (1 }}", "unexpected '}' (line 1)"},
  };
  for (const auto& r : rows) {
    auto t = Template::compile(r.tmpl);
    ASSERT_FALSE(t.has_value()) << r.tmpl;
    EXPECT_EQ(t.error(), r.error) << r.tmpl;
  }
  auto t = Template::compile("\n\n{{ raise_exception('no system role') }}");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->render({}).error(), "no system role (line 3)");
  // The parser has to give up at a depth limit of its own and return an error, rather than recurse
  // through all 5000 parentheses.
  auto nested = Template::compile("{{ " + std::string(5000, '(') + "1" + std::string(5000, ')') + " }}");
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().find("nested too deeply"), std::string::npos);
}

TEST(Jinja, MalformedTemplatesNeverCrash) {
  const char* pieces[] = {"{{", "}}", "{%", "%}", "{#", "#}", "-", "+", " if ", " for x in ", " endif ", " endfor ", "x", "'",
                          "\"", "(", ")", "[", "]", "{", "}", "|", "trim", " is ", "defined", ".", ",", ":", "=", " set ",
                          "loop.index", "1", "\n", " else ", "range(3)", "*", "~", "namespace(a=1)", " raw ", " endraw "};
  // A fixed seed and plain modulo on the raw generator give the same templates on each run, so a
  // crash can be reproduced.
  std::mt19937 rng(1234);
  Limits limits;
  limits.max_loop_iterations = 1000;
  limits.max_output_bytes = 1 << 16;
  int compiled = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string src;
    const int n = int(rng() % 24);
    for (int k = 0; k < n; ++k) src += pieces[rng() % std::size(pieces)];
    auto t = Template::compile(src);
    // A refusal is as good an outcome as a render here.
    if (!t) continue;
    ++compiled;
    (void)t->render({{"x", Value(int64_t(2))}}, limits);
  }
  // Keeps the test from becoming hollow: if nearly all the mixes were refused, render would hardly
  // be exercised.
  EXPECT_GT(compiled, 100);
}

TEST(Jinja, OneCompiledTemplateRendersOnManyThreads) {
  // The sum lives in a namespace because a plain set inside a for loop does not outlast the pass.
  // State leaking from one render into another would change the final sum.
  auto t = Template::compile("{% set ns = namespace(n=0) %}{% for m in items %}{% set ns.n = ns.n + m %}{{ m }},{% endfor %}={{ ns.n }}");
  ASSERT_TRUE(t.has_value());
  std::vector<Value> items;
  for (int i = 0; i < 100; ++i) items.emplace_back(int64_t(i));
  const Context ctx{{"items", Value::list(items)}};
  const std::string want = *t->render(ctx);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (t->render(ctx) != want) ++mismatches;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The threads are compared only with the first render, so that one is checked on its own: 0 + 1
  // + ... + 99 = 4950.
  EXPECT_TRUE(want.ends_with("=4950"));
}

}  // namespace

namespace {

// No brackets nest here, yet each link takes the expression before it as its operand, so the tree
// grows as tall as the chain is long.
TEST(Jinja, TallExpressionChainsAreRefused) {
  std::string attrs = "{{ x";
  std::string sums = "{{ 1";
  std::string filters = "{{ x";
  for (int i = 0; i < 100000; ++i) {
    attrs += ".a";
    sums += "+1";
    filters += "|trim";
  }
  for (const auto* src : {&attrs, &sums, &filters}) {
    auto t = ambrel::jinja::Template::compile(*src + " }}");
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error().find("template nested too deeply"), std::string::npos);
  }
}

}  // namespace

namespace {

TEST(Jinja, RuntimeValuesStayShallowAndAcyclic) {
  struct Row {
    const char* tmpl;
    const char* fault;
  };
  // The first two rows add one level per pass: [] becomes [[]], and batch(1) turns [1] into [[1]].
  // The others try to store a namespace, directly or inside a list or map; as it can be changed
  // after creation, that could close a cycle.
  const Row rows[] = {
      {"{% set ns = namespace(l=[]) %}{% for i in range(100000) %}{% set ns.l = [ns.l] %}{% endfor %}", "value nested too deeply"},
      {"{% set ns = namespace(l=[1]) %}{% for i in range(100000) %}{% set ns.l = ns.l | batch(1) %}{% endfor %}", "value nested too deeply"},
      {"{% set ns = namespace() %}{% set ns.me = ns %}", "a namespace cannot be stored"},
      {"{% set ns = namespace() %}{% set l = [ns] %}", "a namespace cannot be stored"},
      {"{% set ns = namespace() %}{% set d = {'a': ns} %}", "a namespace cannot be stored"},
  };
  for (const auto& r : rows) {
    auto t = ambrel::jinja::Template::compile(r.tmpl);
    ASSERT_TRUE(t.has_value()) << t.error();
    auto out = t->render({});
    ASSERT_FALSE(out.has_value()) << r.tmpl;
    EXPECT_NE(out.error().find(r.fault), std::string::npos) << out.error();
  }
}

}  // namespace
