// The template engine against Python's jinja2 on the same templates and inputs: role and content
// shaping, tool calls, renderable parts, tojson escapes, whitespace control, and the expressions,
// filters, tests and methods that chat templates use.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ambrel/prompt/formatter.hpp"
#include "ambrel/prompt/jinja.hpp"
#include "base/fs.hpp"
#include "oracle.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nlohmann::ordered_json;
using ambrel::formatter::ChatFormatter;

// One template to run through both engines. The name only labels failures, and a null context
// stands for kConversation.
struct Case {
  const char* name;
  const char* tmpl;
  const char* context;  // JSON object
};

// Holds the content shapes a template must tell apart: plain text with outer spaces, a list of
// parts, null beside tool calls, and text that merely looks like JSON and must stay a string. The
// call's arguments are already an object here, because these cases skip the formatter's message
// handling and would not have a string parsed.
const ordered_json kConversation = ordered_json::parse(R"({"interactions": [
  {"role": "system", "content": "  Be brief.  "},
  {"role": "user", "content": [{"type": "text", "text": "Look:"}, {"type": "image"}, {"type": "text", "text": "what is it?"}]},
  {"role": "assistant", "content": null, "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "lookup", "arguments": {"q": "cat <img> & 'dog'"}}}]},
  {"role": "tool", "content": "{\"found\": true}"},
  {"role": "assistant", "content": "It is a cat."}
], "add_generation_prompt": true})");

// No expected output is written down: jinja2 supplies it, so a new case is just a new row. Many
// rows pin Python behaviour that a C++ engine could easily miss. In "arith", -7 // 2 is -4 and -7
// % 3 is 2, since both round toward negative infinity. In "scoping", a set inside the loop ends
// with each pass, so the output is 23|1, while "namespace" carries its values across passes and
// gives 10 01234. The error rows carry no mark; that they fail is also learned from jinja2.
const Case kCases[] = {
    // role and content shaping
    {"roles", "{% for m in interactions %}<{{ m.role }}>{{ m.content if m.content is string else '' }}</{{ m.role }}>\n{% endfor %}", nullptr},
    {"parts", "{% for m in interactions %}{% if m.content is not string and m.content is not none %}{% for p in m.content %}[{{ p.type }}:{{ p }}|{{ p.text }}]{% endfor %}{% endif %}{% endfor %}", nullptr},
    {"parts_tojson", "{% for p in interactions[1].content %}{{ p | tojson }};{% endfor %}", nullptr},
    {"content_trim", "{% for m in interactions if m.content is string %}{{ m.content | trim }}|{% endfor %}", nullptr},
    {"loop_vars", "{% for m in interactions %}{{ loop.index }}/{{ loop.length }}{{ '^' if loop.first }}{{ '$' if loop.last }}{{ loop.revindex0 }}{% if not loop.first %}<{{ loop.previtem.role }}{% endif %} {% endfor %}", nullptr},
    {"gen_prompt", "{% if add_generation_prompt %}<assistant>{% endif %}{{ end_token is defined }}", nullptr},
    // tool calls
    {"tool_calls", "{% for m in interactions %}{% if m.tool_calls is defined %}{% for c in m.tool_calls %}{{ c.function.name }}({{ c.function.arguments | tojson }}){{ c['id'] }}{% endfor %}{% endif %}{% endfor %}", nullptr},
    {"tool_calls_items", "{% for c in interactions[2].tool_calls %}{% for k, v in c.function.arguments.items() %}{{ k }}={{ v }};{% endfor %}{% endfor %}", nullptr},
    // tojson escapes and forms
    {"tojson_escapes", R"({{ "a<b>&'c\"d\\e\n\u00e9\u2028" | tojson }})", "{}"},
    {"tojson_indent", "{{ value | tojson(indent=2) }}|{{ value | tojson(2) }}|{{ [] | tojson(indent=2) }}|{{ {} | tojson }}", R"({"value": {"b": [1, 2.5, {"c": null}], "a": true, "x": "y"}})"},
    {"tojson_ensure_ascii", "{{ 'é<' | tojson(ensure_ascii=false) }}{{ 'é' | tojson(ensure_ascii=true) }}", "{}"},
    {"tojson_numbers", "{{ [1, -2, 1.5, 100000000000000000000.0, 0.0001, 1e-05, 12345678901234567] | tojson }}", "{}"},
    // whitespace control
    {"trim_lstrip", "a\n  {% if true %}\n    b\n  {% endif %}\nc\n  {# note #}\nd", "{}"},
    {"minus_markers", "a  \n  {%- if true -%}  \n  b  {{- ' c ' -}}  \n  d{%- endif %}\n\ne", "{}"},
    {"plus_marker", "x\n    {%+ if true %}y{% endif %}\n", "{}"},
    {"var_no_trim", "{{ 'a' }}\n{{ 'b' }}\n", "{}"},
    {"raw_block", "{% raw %}{{ not rendered }}{% endraw %}|", "{}"},
    {"crlf", "a\r\n{% if true %}\r\nb\r\n{% endif %}\r\n", "{}"},
    // expressions
    {"slices", "{{ s[1:3] }}|{{ s[::-1] }}|{{ s[-2:] }}|{{ l[1:] }}|{{ l[::2] }}|{{ l[-1] }}|{{ s[0] }}|{{ u[1:3] }}|{{ u|length }}", R"({"s": "hello", "l": [1, 2, 3, 4], "u": "héllo"})"},
    {"arith", "{{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }} {{ 7 / 2 }} {{ 2 ** 10 }} {{ 1 + 2.5 }} {{ 'a' ~ 1 ~ none }} {{ 'ab' * 3 }} {{ [1] + [2] }} {{ 4 / 2 }}", "{}"},
    {"printing", "{{ none }}|{{ true }}|{{ [1, 'a', none, 2.0] }}|{{ {'k': 'v', 'n': [false]} }}|{{ ('a', 1) }}|{{ \"it's\" }}|{{ [\"it's\"] }}|{{ undefined_thing }}|", "{}"},
    {"compare", "{{ 1 < 2 < 3 }} {{ 1 == 1.0 }} {{ 'a' in 'cat' }} {{ 2 not in [1] }} {{ 'k' in {'k': 1} }} {{ [1,2] == [1,2] }} {{ 'b' > 'a' }} {{ not 0 }} {{ 0 or 'x' }} {{ 1 and 2 }}", "{}"},
    {"cond_expr", "{{ 'y' if x else 'n' }}{{ 'z' if not x }}|{{ x if x is defined else 'undef' }}", R"({"x": 0})"},
    {"namespace", "{% set ns = namespace(n=0, s='') %}{% for i in range(5) %}{% set ns.n = ns.n + i %}{% set ns.s = ns.s ~ i %}{% endfor %}{{ ns.n }} {{ ns.s }}", "{}"},
    {"scoping", "{% set x = 1 %}{% for i in [1, 2] %}{% set x = x + i %}{{ x }}{% endfor %}|{{ x }}", "{}"},
    {"loop_else_break", "{% for i in [] %}x{% else %}empty{% endfor %}|{% for i in range(10) %}{% if i == 3 %}{% break %}{% endif %}{% if i == 1 %}{% continue %}{% endif %}{{ i }}{% endfor %}", "{}"},
    {"loop_filter", "{% for i in range(10) if i is odd %}{{ i }}{{ ',' if not loop.last }}{% endfor %}", "{}"},
    {"macro", "{% macro greet(name, punct='!') %}Hi {{ name }}{{ punct }}{% endmacro %}{{ greet('A') }} {{ greet('B', '?') }} {{ greet(name='C', punct='.') }}", "{}"},
    {"set_block", "{% set body %}  in block {{ 1 + 1 }}  {% endset %}[{{ body | trim }}]", "{}"},
    {"unpack", "{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }}{% endfor %}{% set p, q = 'xy' %}{{ q }}{{ p }}", "{}"},
    // filters
    {"filters_text", "{{ ' A b ' | trim }}|{{ 'abc' | upper }}|{{ 'ÀB' | lower }}|{{ 'hello world-x' | title }}|{{ 'hELLO' | capitalize }}|{{ 'a-b-a' | replace('a', 'z') }}|{{ 'x' | center(5) }}|{{ 'one two  three' | wordcount }}", "{}"},
    {"filters_seq", "{{ l | length }} {{ l | first }} {{ l | last }} {{ l | join(',') }} {{ l | reverse | list }} {{ l | sort }} {{ l | sort(reverse=true) }} {{ l | unique | list }} {{ l | sum }} {{ l | min }} {{ l | max }}", R"({"l": [3, 1, 2, 3]})"},
    {"filters_default", "{{ missing | default('d') }} {{ '' | default('e', true) }} {{ none | default('n') }} {{ x | d('x') }}", R"({"x": 5})"},
    {"filters_attr", "{{ users | selectattr('active') | map(attribute='name') | join(',') }}|{{ users | rejectattr('active') | map(attribute='name') | list }}|{{ users | map(attribute='age') | select('odd') | list }}|{{ users | selectattr('name', 'equalto', 'b') | list | length }}|{{ users | sort(attribute='age') | map(attribute='name') | join }}", R"({"users": [{"name": "a", "active": true, "age": 3}, {"name": "b", "active": false, "age": 2}, {"name": "c", "active": true, "age": 5}]})"},
    {"filters_dict", "{% for k, v in d | dictsort %}{{ k }}{{ v }}{% endfor %}|{% for k, v in d | items %}{{ k }}{% endfor %}|{{ d | length }}|{{ d | list }}", R"({"d": {"b": 1, "a": 2, "C": 3}})"},
    {"filters_num", "{{ '42' | int }} {{ '4.7' | int }} {{ 'x' | int }} {{ '2.5' | float }} {{ -3 | abs }} {{ 2.5 | round }} {{ 3.14159 | round(2) }} {{ 7 | string }}{{ 1 }}", "{}"},
    {"filter_indent", "{{ 'a\nb\n\nc' | indent(2) }}|{{ 'a\nb' | indent(2, true) }}", "{}"},
    {"map_filter", "{{ ['a', 'B'] | map('upper') | join }}", "{}"},
    // tests
    {"tests", "{{ x is defined }}{{ y is undefined }}{{ none is none }}{{ 1 is number }}{{ 's' is string }}{{ d is mapping }}{{ [1] is iterable }}{{ 3 is odd }}{{ 4 is even }}{{ 9 is divisibleby 3 }}{{ 1 is integer }}{{ 1.0 is float }}{{ true is boolean }}{{ 'a' is lower }}{{ x is not none }}{{ 2 is gt 1 }}{{ 'a' is in 'abc' }}{{ 1 is sameas 1 }}", R"({"x": 1, "d": {}})"},
    // methods
    {"str_methods", "{{ ' x '.strip() }}|{{ 'xxaxx'.strip('x') }}|{{ 'a,b,,c'.split(',') }}|{{ ' a  b '.split() }}|{{ 'a b c'.split(' ', 1) }}|{{ 'abc'.startswith('ab') }}|{{ 'abc'.endswith(('x', 'c')) }}|{{ 'aXa'.replace('a', 'b') }}|{{ 'Ab'.lower() }}{{ 'Ab'.upper() }}|{{ 'hello there'.title() }}|{{ 'abcabc'.find('c') }}|{{ 'abcabc'.count('bc') }}|{{ '-'.join(['a', 'b']) }}|{{ '  x\n'.rstrip() }}|{{ 'a\nb'.splitlines() }}", "{}"},
    {"dict_methods", "{{ d.get('a') }} {{ d.get('z', 'none') }} {{ d.get('z') }} {{ d.keys() | list }} {{ d.values() | list }} {% for k, v in d.items() %}{{ k }}:{{ v }} {% endfor %}", R"({"d": {"a": 1, "b": [2]}})"},
    {"string_iter", "{% for c in 'héj' %}[{{ c }}]{% endfor %}", "{}"},
    // errors on both sides
    {"error_raise", "{{ raise_exception('bad role') }}", "{}"},
    {"error_undefined_attr", "{{ nothing.attr }}", "{}"},
    {"error_syntax", "{% if %}", "{}"},
    {"error_unclosed", "{% for x in y %}", "{}"},
    {"error_tojson_kw", "{{ 1 | tojson(bad=1) }}", "{}"},
    {"error_tojson_ascii", "{{ 1 | tojson(ensure_ascii='no') }}", "{}"},
    {"error_div_zero", "{{ 1 / 0 }}", "{}"},
};

// Both engines get their data through this function, so neither side can drift to a different
// input.
ordered_json context_of(const Case& c) { return c.context ? ordered_json::parse(c.context) : kConversation; }

TEST(JinjaDifferential, MatchesPythonJinja2) {
  // A machine without jinja2 skips the comparison instead of failing, since there is nothing to
  // compare with.
  if (!prompt_test::oracle_available()) GTEST_SKIP() << "python3-jinja2 is not installed";
  ordered_json cases = ordered_json::array();
  // All cases are collected first and go to the oracle in one call, not one call per template.
  for (const auto& c : kCases) cases.push_back({{"template", c.tmpl}, {"context", context_of(c)}});
  const auto expected = prompt_test::run_oracle(cases);
  ASSERT_TRUE(expected.has_value()) << "the oracle did not run";
  // Results are paired with cases by index alone, so a missing or extra result would compare every
  // later case with the wrong answer.
  ASSERT_EQ(expected->size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    ambrel::jinja::Context ctx;
    // Kept in a local because items() only refers to the object it is called on, which must
    // outlive the loop.
    const ordered_json context = context_of(c);
    for (const auto& [k, v] : context.items()) {
      // Uses the formatter's own conversion from JSON to template values, so the comparison covers
      // that step as well as the engine.
      auto value = ChatFormatter::json_to_template_value(v);
      ASSERT_TRUE(value.has_value());
      ctx.emplace_back(k, *value);
    }
    auto compiled = ambrel::jinja::Template::compile(c.tmpl);
    // Folds compile and render failures into one result. An unclosed loop may fail while compiling
    // and 1 / 0 only while rendering, but for the comparison both simply mean that no text was
    // produced.
    std::expected<std::string, std::string> got = compiled ? compiled->render(ctx) : std::unexpected(compiled.error());
    const auto& want = (*expected)[i];
    // When jinja2 fails, this engine only has to fail too. The wording of the two errors is not
    // compared.
    if (want.contains("error")) {
      EXPECT_FALSE(got.has_value()) << "jinja2 failed with " << want["error"] << " but we rendered: " << (got ? *got : "");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, want["ok"].get<std::string>());
    }
  }
}

}  // namespace

namespace {

// The shipped profiles' templates, rendered by the formatter and by jinja2 from the same
// messages, tools and switches (the oracle builds the template context by the same rules).
TEST(JinjaDifferential, ShippedProfilesMatchPythonJinja2) {
  // The same skip as above, made before any profile is loaded.
  if (!prompt_test::oracle_available()) GTEST_SKIP() << "python3-jinja2 is not installed";
  // Between them these reach the main branches of a chat template: a lone user turn, a system
  // prompt with characters that tojson escapes and a reply with a think block, several images in
  // one message, a tool call followed by two tool results in a row, a capability part, and an
  // unknown role next to a message with no role and null content. Here the call's arguments are
  // JSON text, unlike in kConversation, so the formatter has to parse them.
  const ordered_json conversations = ordered_json::parse(R"([
    [{"role": "user", "content": "Hello"}],
    [{"role": "system", "content": " You are terse. "}, {"role": "user", "content": "Hi <there> & 'you'"},
     {"role": "agent", "content": "<think>hmm</think>\n\nHello."}, {"role": "user", "content": "again"}],
    [{"role": "user", "content": [{"type": "text", "text": "What is this?"}, {"type": "image"}, {"type": "text", "text": " and this"}, {"type": "image"}]}],
    [{"role": "system", "content": "Use tools."}, {"role": "user", "content": "Weather in Oslo?"},
     {"role": "agent", "content": "", "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "weather", "arguments": "{\"city\": \"Oslo\", \"units\": [\"C\"]}"}}]},
     {"role": "tool", "content": "{\"temp\": -3}"}, {"role": "tool", "content": "second"}, {"role": "agent", "content": "It is -3."}],
    [{"role": "user", "content": [{"type": "text", "text": "Point at "}, {"type": "capability"}, {"type": "image"}]}],
    [{"role": "narrator", "content": "unknown role"}, {"content": null}]
  ])");
  // The description contains <, & and quotes, so a template that writes tools with tojson also has
  // its escaping compared.
  const ordered_json tools = ordered_json::parse(R"([
    {"type": "function", "function": {"name": "weather", "description": "Weather <now> & 'later'", "parameters":
      {"type": "object", "properties": {"city": {"type": "string"}, "units": {"type": "array", "items": {"type": "string"}}}, "required": ["city"]}}}])");
  ordered_json cases = ordered_json::array();
  // Everything needed to repeat one oracle case with the formatter. runs and cases grow together,
  // so index i means the same case in both. The shared pointer keeps the formatter alive after the
  // loop that created it has ended.
  struct Run {
    std::shared_ptr<const ChatFormatter> f;
    std::vector<ordered_json> messages;
    bool gen, reasoning;
    std::optional<std::string> task;
    bool with_tools;
  };
  std::vector<Run> runs;
  // Declared outside the loop, so every profile's model folder stays in place for the whole test.
  testing_support::TempDir dir;
  for (const char* type : {"llama3", "gemma3", "qwen2", "moondream3"}) {
    const auto model = dir.path() / type;
    std::filesystem::create_directories(model);
    ASSERT_TRUE(base::write_file_atomic(model / "config.json", std::string(R"({"model_type": ")") + type + "\"}").has_value());
    auto f = ChatFormatter::create(model);
    ASSERT_TRUE(f.has_value()) << f.error().display();
    // Refers into the formatter that f owns, so it is valid only within this pass of the loop.
    const auto& ct = (*f)->control_tokens();
    // The oracle receives the tokens as the formatter loaded them, not as read again from the
    // profile file, so a difference in output points to rendering and not to token parsing.
    ordered_json tokens = {{"begin_of_text", ct.begin_of_text}, {"end_of_sequence", ct.end_of_sequence}, {"end_of_message", ct.end_of_message}};
    // An unset optional token is sent as null, not left out. The formatter also defines such
    // variables as None, so "is defined" must come out true on both sides.
    auto opt = [](const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); };
    tokens["start_image_token"] = opt(ct.start_image_token);
    tokens["end_image_token"] = opt(ct.end_image_token);
    tokens["thinking_start_token"] = opt(ct.thinking_start_token);
    tokens["thinking_end_token"] = opt(ct.thinking_end_token);
    ordered_json roles = ordered_json::object();
    // Roles the profile lacks are left out instead of being sent as null, in line with the
    // formatter's role map, which holds only the roles that are present.
    for (const char* r : {"system", "agent", "user", "tool"}) {
      const ambrel::formatter::Role* role = ct.roles.get(r);
      if (!role) continue;
      roles[r] = {{"role_name", role->role_name}, {"role_start_tag", role->role_start_tag}, {"role_end_tag", role->role_end_tag}};
      // Added only when set, so a role has three or four entries here just as it has in the
      // formatter's own map.
      if (role->end_of_message) roles[r]["end_of_message"] = *role->end_of_message;
    }
    tokens["roles"] = roles;
    for (size_t c = 0; c < conversations.size(); ++c) {
      // Variant 0 asks for a generation prompt and passes tools. Variant 1 turns every switch off.
      // Variant 2 asks for a generation prompt with reasoning on and the task "point", but without
      // tools. Four profiles, six conversations and three variants make 72 cases.
      for (int variant = 0; variant < 3; ++variant) {
        // Values are given by position, so they must follow the order of Run's members; gen and
        // reasoning are both bool, and swapping them would still compile.
        Run run{*f, {}, variant != 1, variant == 2, variant == 2 ? std::optional<std::string>("point") : std::nullopt, variant == 0};
        for (const auto& m : conversations[c]) run.messages.push_back(m);
        // Carries the messages as written, before the formatter has filled in roles or parsed
        // arguments, so those rules are part of what is compared.
        ordered_json inputs = {{"messages", conversations[c]}, {"tools", run.with_tools ? tools : ordered_json(nullptr)}, {"tokens", tokens},
                             {"add_generation_prompt", run.gen}, {"reasoning", run.reasoning}, {"task", opt(run.task)},
                             {"capabilities", (*f)->capabilities()}};
        // The "formatter" key takes the place of the "context" key used by the plain cases; it
        // passes raw inputs from which the oracle has to build the context.
        cases.push_back({{"template", (*f)->chat_template()}, {"formatter", inputs}});
        // Moved last, because inputs above still reads the run's switches.
        runs.push_back(std::move(run));
      }
    }
  }
  const auto expected = prompt_test::run_oracle(cases);
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(expected->size(), runs.size());
  // Built once and kept outside the loop, since render_template is given a pointer to it.
  std::vector<ordered_json> tool_list(tools.begin(), tools.end());
  for (size_t i = 0; i < runs.size(); ++i) {
    const auto& r = runs[i];
    // The index can be traced back to its case: 18 per profile, then 3 per conversation. Case 40
    // is 2 * 18 + 1 * 3 + 1, so it is qwen2 with the second conversation and variant 1, counting
    // variants from 0.
    SCOPED_TRACE(r.f->model_type() + " case " + std::to_string(i));
    // A null pointer means no tools, matching the null sent to the oracle for the same run.
    auto got = r.f->render_template(r.messages, r.gen, r.reasoning, r.task, r.with_tools ? &tool_list : nullptr);
    const auto& want = (*expected)[i];
    // Unlike in the first test, a jinja2 error is a failure here: the shipped templates must
    // render every conversation, including the one with an unknown role.
    ASSERT_TRUE(want.contains("ok")) << want.dump();
    ASSERT_TRUE(got.has_value()) << got.error().display();
    // The whole text must match exactly, so a single extra newline or space in a prompt fails the
    // case.
    EXPECT_EQ(*got, want["ok"].get<std::string>());
  }
}

}  // namespace
