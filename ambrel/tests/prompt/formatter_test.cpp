// Profiles (selection, search order, load errors), control tokens, the template context and
// rendering, placeholders and tool-call delimiters, and the render limits.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ambrel/prompt/formatter.hpp"
#include "testing/temp_dir.hpp"
#include "test_util.hpp"

namespace {

using nlohmann::ordered_json;
using namespace ambrel::formatter;
using Kind = ambrel::error::Kind;
using prompt_test::write;
using testing_support::TempDir;

// Builds the path that create() takes. Repeated calls with one TempDir give the same path, which
// LoadErrors uses to swap the config under a single model folder.
std::filesystem::path model_folder(const TempDir& dir, const std::string& config) {
  const auto m = dir.path() / "model";
  write(m / "config.json", config);
  return m;
}

// Short and versioned names both resolve to the versioned profile, so "qwen" and "qwen2" give
// qwen2. A missing model_type, one that is not a string, and a config whose root is an array all
// fall back to llama3 instead of failing. A string that matches no profile is an error, which
// LoadErrors covers.
TEST(Profiles, ModelTypeSelectsProfile) {
  struct Row {
    const char* config;
    const char* profile;
  };
  const Row rows[] = {
      {R"({"model_type": "llama"})", "llama3"},   {R"({"model_type": "llama3"})", "llama3"},
      {R"({"model_type": "gemma"})", "gemma3"},   {R"({"model_type": "gemma3"})", "gemma3"},
      {R"({"model_type": "qwen"})", "qwen2"},     {R"({"model_type": "qwen2"})", "qwen2"},
      {R"({"model_type": "moondream"})", "moondream3"}, {R"({})", "llama3"},
      {R"({"model_type": 7})", "llama3"},         {R"([1, 2])", "llama3"},
  };
  for (const auto& r : rows) {
    // A new directory for each row keeps one row's config from standing in for another's.
    TempDir dir;
    auto f = ChatFormatter::create(model_folder(dir, r.config));
    ASSERT_TRUE(f.has_value()) << r.config << ": " << f.error().display();
    EXPECT_EQ((*f)->model_type(), r.profile) << r.config;
    // The debug text shows the resolved profile, not the text from the config: a config with
    // "gemma" prints gemma3.
    EXPECT_EQ((*f)->debug_string(), "ChatFormatter { model_path: \"" + (dir.path() / "model").string() + "\", model_type: \"" + r.profile + "\" }");
  }
}

// Names are matched exactly. "Llama" fails on case alone, and "qwen2_vl" is not cut back to its
// qwen2 prefix. The message repeats the name as the config wrote it.
TEST(Profiles, LoadErrors) {
  TempDir dir;
  struct Row {
    const char* config;
    const char* message;
  };
  const Row rows[] = {
      {R"({"model_type": "Llama"})", "Formatter profile not found: Llama"},
      {R"({"model_type": "qwen2_vl"})", "Formatter profile not found: qwen2_vl"},
  };
  for (const auto& r : rows) {
    auto f = ChatFormatter::create(model_folder(dir, r.config));
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind(), Kind::FormatterProfileNotFound);
    EXPECT_EQ(f.error().display(), r.message);
  }
  auto missing = ChatFormatter::create(dir.path() / "nothing");
  ASSERT_FALSE(missing.has_value());
  // The message carries the model path given to create(), not the path of the config.json expected
  // inside it.
  EXPECT_EQ(missing.error().display(), "Formatter config not found: " + (dir.path() / "nothing").string());
  auto bad_json = ChatFormatter::create(model_folder(dir, "{nope"));
  ASSERT_FALSE(bad_json.has_value());
  EXPECT_EQ(bad_json.error().kind(), Kind::Json);
  // rfind with position 0 can match only at the start, so this is a prefix check. The rest of the
  // message is the JSON parser's own wording and is left open.
  EXPECT_EQ(bad_json.error().display().rfind("JSON error: ", 0), 0u);
}

// A profile under the working directory's "profiles" folder.
struct CwdProfile {
  // Must stay declared before folder: members are initialised in declaration order, and folder's
  // initialiser reads dir.path().
  TempDir dir;
  std::filesystem::path folder;
  // The profile folder starts out empty, so each test decides which of the three profile files
  // exist.
  explicit CwdProfile(const std::string& name) : folder(dir.path() / "profiles" / name) {
    std::filesystem::create_directories(folder);
  }
  // Gives only a path beside "profiles"; the tests write config.json there themselves.
  std::filesystem::path model() const { return dir.path() / "model"; }
};

// Every row uses its own profile name, and the config repeats that name as model_type, so the
// lookup reaches the folder made for the row. Bad capabilities have two distinct failures: text
// that is not YAML, and valid YAML that cannot become JSON because a mapping key is itself a
// sequence.
TEST(Profiles, ProfileFileErrors) {
  struct Row {
    const char* name;
    const char* tokens;    // nullptr: no control_tokens.json
    const char* tmpl;      // nullptr: no chat_template.jinja
    const char* caps;      // nullptr: no capabilities.yaml
    Kind kind;
    std::string message;   // "$" stands for the profile folder
  };
  const std::string t = prompt_test::kTokensJson;
  const Row rows[] = {
      {"no_tokens", nullptr, "x", nullptr, Kind::FormatterConfigNotFound, "Formatter config not found: control_tokens.json not found in \"$\""},
      {"no_roles", R"({"template_type": "t", "begin_of_text": "", "end_of_message": "", "end_of_sequence": ""})", "x", nullptr, Kind::Json, "JSON error: missing field `roles`"},
      {"no_type", R"({"begin_of_text": "", "end_of_message": "", "end_of_sequence": "", "roles": {}})", "x", nullptr, Kind::Json, "JSON error: missing field `template_type`"},
      {"dup_key", R"({"template_type": "a", "template_type": "b", "begin_of_text": "", "end_of_message": "", "end_of_sequence": "", "roles": {}})", "x", nullptr, Kind::Json, ""},
      {"wrong_type", R"({"template_type": 1, "begin_of_text": "", "end_of_message": "", "end_of_sequence": "", "roles": {}})", "x", nullptr, Kind::Json, ""},
      {"no_template", prompt_test::kTokensJson, nullptr, nullptr, Kind::Template, "Template error: Failed to load template from \"$/chat_template.jinja\""},
      {"bad_yaml", prompt_test::kTokensJson, "x", "a: [1, 2\nb: }", Kind::Template, "Template error: Failed to parse capabilities from \"$/capabilities.yaml\": "},
      {"seq_key", prompt_test::kTokensJson, "x", "? [1, 2]\n: value\n", Kind::Template, "Template error: Failed to convert capabilities from \"$/capabilities.yaml\": "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    CwdProfile p(r.name);
    write(p.model() / "config.json", std::string(R"({"model_type": ")") + r.name + "\"}");
    // A null pointer leaves the file out altogether, which is a different case from a file with
    // empty or broken contents.
    if (r.tokens) write(p.folder / "control_tokens.json", r.tokens);
    if (r.tmpl) write(p.folder / "chat_template.jinja", r.tmpl);
    if (r.caps) write(p.folder / "capabilities.yaml", r.caps);
    // Makes the relative "profiles" folder resolve inside this row's directory. It is declared
    // after p and so destroyed before it, which ends the guard while the directory still exists.
    prompt_test::CwdGuard cwd(p.dir.path());
    auto f = ChatFormatter::create(p.model());
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().kind(), r.kind) << f.error().display();
    std::string want = r.message;
    // Replaces the first "$" only, which is enough because no row's message has more than one.
    if (auto at = want.find('$'); at != std::string::npos) want.replace(at, 1, p.folder.string());
    // Compares only as many characters as the row gives. The dup_key and wrong_type rows have an
    // empty message, so for them just the kind is checked, and messages ending in ": " leave the
    // parser's detail open.
    EXPECT_EQ(f.error().display().substr(0, want.size()), want);
  }
}

// Without capabilities.yaml the profile still loads: capabilities become an empty object, and the
// placeholder and tool-call format lists derived from them are empty too.
TEST(Profiles, OptionalFilesAndLenientContents) {
  CwdProfile p("lenient");
  write(p.model() / "config.json", R"({"model_type": "lenient"})");
  ordered_json tokens = ordered_json::parse(prompt_test::kTokensJson);
  // A key the parser does not know is ignored, and on the next line an explicit null for an
  // optional token reads the same as leaving it out.
  tokens["unlisted_key"] = 5;
  tokens["start_image_token"] = nullptr;
  write(p.folder / "control_tokens.json", tokens.dump());
  write(p.folder / "chat_template.jinja", "{% if %}");  // a syntax error still builds
  prompt_test::CwdGuard cwd(p.dir.path());
  auto f = ChatFormatter::create(p.model());
  ASSERT_TRUE(f.has_value()) << f.error().display();
  EXPECT_TRUE((*f)->capabilities().is_object() && (*f)->capabilities().empty());
  EXPECT_TRUE((*f)->capability_placeholders().empty());
  EXPECT_TRUE((*f)->tool_calling_tokens().formats.empty());
  EXPECT_FALSE((*f)->control_tokens().start_image_token.has_value());
  // Rendering twice shows that the template's syntax error is reported on each call, not just on
  // the first one.
  for (int i = 0; i < 2; ++i) {
    auto r = (*f)->apply_template({}, true, false, std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Kind::Template);
  }
  // A capabilities root need not be a mapping. This list is kept as an array, and its 2 stays a
  // number, so the formatter exposes ["a", 2].
  write(p.folder / "capabilities.yaml", "- a\n- 2\n");
  auto g = ChatFormatter::create(p.model());
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ((*g)->capabilities(), ordered_json::parse(R"(["a", 2])"));
}

// Both places hold a llama3 profile. The working directory's copy has the template "shadow" and
// the test token set, so seeing either of them would mean the search order had changed.
TEST(Profiles, BuildTimeFolderWinsOverWorkingDirectory) {
  CwdProfile p("llama3");
  write(p.model() / "config.json", R"({"model_type": "llama"})");
  write(p.folder / "control_tokens.json", prompt_test::kTokensJson);
  write(p.folder / "chat_template.jinja", "shadow");
  prompt_test::CwdGuard cwd(p.dir.path());
  auto f = ChatFormatter::create(p.model());
  ASSERT_TRUE(f.has_value());
  EXPECT_NE((*f)->chat_template(), "shadow");
  // Checks the tokens as well as the template, since a profile must not be mixed from two folders.
  EXPECT_EQ((*f)->control_tokens().begin_of_text, "<|begin_of_text|>");
}

// Role lookup ignores case and accepts "assistant" for the agent role. It returns null both for a
// role the token file leaves out (system) and for a name that is no role at all (narrator). The
// template value lists only the roles that are present.
TEST(ControlTokensTest, RoleTagsAsValuesAndLookup) {
  auto t = ControlTokens::parse(prompt_test::kTokensJson);
  ASSERT_TRUE(t.has_value());
  const auto roles = t->roles.to_value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : roles.as_dict().entries()) keys.push_back(k.as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"agent", "user"}));
  // Three entries are the role's name, start tag and end tag. The agent has a fourth because its
  // optional end_of_message is set; an unset one is left out of the map, not stored as None.
  EXPECT_EQ(roles.as_dict().find("user")->as_dict().size(), 3u);
  EXPECT_EQ(roles.as_dict().find("agent")->as_dict().size(), 4u);
  ASSERT_NE(t->roles.get("Assistant"), nullptr);
  EXPECT_EQ(t->roles.get("Assistant")->role_start_tag, "[A]");
  EXPECT_EQ(t->roles.get("system"), nullptr);
  EXPECT_EQ(t->roles.get("narrator"), nullptr);
}

// Builds a formatter straight from strings, with no profile folder involved. The tokens are
// dereferenced unchecked because ControlTokensTest asserts that the same text parses. caps_yaml
// goes through the JSON parser, so callers must pass JSON.
ChatFormatter make(const std::string& tmpl, const std::string& caps_yaml = "{}", const ambrel::jinja::Limits& limits = {}) {
  auto tokens = ControlTokens::parse(prompt_test::kTokensJson);
  return ChatFormatter("/m", "test", *tokens, tmpl, ordered_json::parse(caps_yaml), limits);
}

std::vector<ordered_json> msgs(const char* json) {
  std::vector<ordered_json> out;
  // The range-for keeps the parsed temporary alive for the whole loop, so the references stay
  // valid while elements are copied out.
  for (auto& m : ordered_json::parse(json)) out.push_back(m);
  return out;
}

TEST(Render, MessageMapsAndContext) {
  // The first half of the template prints what each message becomes, the second half what the
  // context holds. A variable set to None prints "None" and counts as defined, while an undefined
  // one prints nothing, so the output tells the two apart.
  const auto f = make(
      "{% for m in interactions %}{{ m.role }}|{{ m.content }}|{{ m.name }}|{{ m.tool_call_id }}|{{ m.keys() | list }}\n{% endfor %}"
      "{{ tools }}|{{ start_image_token }}|{{ start_image_token is defined }}|{{ task }}|{{ reasoning }}|{{ undefined_var }}|{{ roles | list }}");
  // The first message has no role and the second has a numeric one; both become "user". The second
  // also lacks content, which becomes None, and its name and tool_call_id never reach the
  // template, so those columns are blank and the keys are only content and role.
  auto out = f.apply_template(msgs(R"([{"content": "a"}, {"role": 5, "name": "n", "tool_call_id": "t"}, {"role": "assistant", "content": "b"}])"), true, true, std::nullopt);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out,
            "user|a|||['content', 'role']\n"
            "user|None|||['content', 'role']\n"
            "assistant|b|||['content', 'role']\n"
            "None|None|True|None|True||['agent', 'user']");
  // An empty tool list is not the same as no tools: it prints [] here, where the call above
  // printed None.
  auto empty_tools = f.apply_template_with_tools({}, false, false, std::string("t"), {});
  ASSERT_TRUE(empty_tools.has_value());
  EXPECT_EQ(*empty_tools, "[]|None|True|t|False||['agent', 'user']");
}

// A text part prints its string, and image and capability parts print {}, yet all of them still
// answer p.type. A text part whose text is not a string, or an unknown type such as "Image" (case
// matters), stays an ordinary map and prints as one.
TEST(Render, ContentPartsBecomeRenderables) {
  const auto f = make("{% for p in interactions[0].content %}{{ p.type }}:{{ p }};{% endfor %}");
  auto out = f.apply_template(msgs(R"([{"content": [{"type": "text", "text": "hi"}, {"type": "image"}, {"type": "capability"},
      {"type": "text", "text": 5}, {"type": "Image"}]}])"), false, false, std::nullopt);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, "text:hi;image:{};capability:{};text:{'type': 'text', 'text': 5};Image:{'type': 'Image'};");
}

// Arguments given as JSON text are parsed, so the template sees a mapping. An empty string is not
// parsed and stays a non-mapping that prints nothing, hence the bare "False;". Arguments that are
// already an object, and a call that is not an object, pass through unchanged.
TEST(Render, ToolCallArguments) {
  const auto f = make("{% for c in interactions[0].tool_calls %}{% if c.function is defined %}{{ c.function.arguments is mapping }}{{ c.function.arguments }}{% else %}{{ c }}{% endif %};{% endfor %}");
  auto out = f.apply_template(msgs(R"([{"role": "assistant", "tool_calls": [
      {"function": {"name": "f", "arguments": "{\"x\": 1}"}}, {"function": {"arguments": ""}}, {"function": {"arguments": {"y": 2}}}, "odd"]}])"),
                              false, false, std::nullopt);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(*out, "True{'x': 1};False;True{'y': 2};odd;");
  // The index in the message is the zero-based position in tool_calls: the first call parses, so
  // the second is reported as index 1.
  auto bad = f.apply_template(msgs(R"([{"tool_calls": [{"function": {"arguments": "{}"}}, {"function": {"arguments": "not json"}}]}])"),
                              false, false, std::nullopt);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), Kind::Other);
  EXPECT_EQ(bad.error().display().rfind("Failed to parse tool call arguments at index 1: ", 0), 0u) << bad.error().display();
  // Arguments nested far past the bound (a model's text) are refused before the template walks them.
  const std::string deep = nlohmann::json(std::string(100000, '[') + std::string(100000, ']')).dump();
  const std::string deep_call = R"([{"tool_calls": [{"function": {"arguments": )" + deep + "}}]}]";
  auto nested = f.apply_template(msgs(deep_call.c_str()), false, false, std::nullopt);
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().display().find("Failed to parse tool call arguments at index 0: "), std::string::npos) << nested.error().display();
  // Each bracket is one byte and one level, so byte 129 is the first to pass the 128 level bound.
  EXPECT_NE(nested.error().display().find("JSON nested deeper than 128 levels (at byte 129)"), std::string::npos) << nested.error().display();
}

// The one positional argument is the indent, so tojson(1) indents by a single space, while
// indent=none gives the compact form. A second positional argument, an unknown keyword, or an
// ensure_ascii that is not a boolean fails the render.
TEST(Render, TojsonFilter) {
  struct Row {
    const char* tmpl;
    const char* want;  // nullptr: a Template error
  };
  const Row rows[] = {
      {"{{ 'a<b' | tojson }}", "\"a\\u003cb\""},
      {"{{ 'x' | tojson(ensure_ascii=false) }}", "\"x\""},
      {"{{ {'a': [1, 'b']} | tojson(indent=none) }}", "{\"a\":[1,\"b\"]}"},
      {"{{ {'a': 1} | tojson(1) }}", "{\n \"a\": 1\n}"},
      {"{{ 'x' | tojson(ensure_ascii='no') }}", nullptr},
      {"{{ 'x' | tojson(1, 2) }}", nullptr},
      {"{{ 'x' | tojson(sort_keys=true) }}", nullptr},
  };
  for (const auto& r : rows) {
    auto out = make(r.tmpl).apply_template({}, false, false, std::nullopt);
    if (r.want) {
      ASSERT_TRUE(out.has_value()) << r.tmpl << ": " << out.error().display();
      EXPECT_EQ(*out, r.want) << r.tmpl;
    } else {
      ASSERT_FALSE(out.has_value()) << r.tmpl;
      EXPECT_EQ(out.error().kind(), Kind::Template);
      EXPECT_EQ(out.error().display().rfind("Template error: ", 0), 0u);
    }
  }
}

TEST(Render, LimitsStopHostileTemplatesAndInput) {
  // Low limits let each row reach its own fault quickly.
  ambrel::jinja::Limits small;
  small.max_loop_iterations = 1000;
  small.max_output_bytes = 4096;
  small.max_call_depth = 16;
  struct Row {
    const char* tmpl;
    const char* fault;
  };
  // Loop counts add up across nesting: two ranges of 100 are each under 1000 but make 10000
  // passes. range() refuses a huge count before looping. 900 passes of 10 characters stay under
  // the loop limit but write 9000 bytes. Doubling 'ab' reaches 4096 bytes after 11 passes and is
  // stopped on the 12th, long before 30.
  const Row rows[] = {
      {"{% for i in range(100) %}{% for j in range(100) %}{% endfor %}{% endfor %}", "loop iteration limit of 1000 exceeded"},
      {"{% for i in range(100000000000) %}{% endfor %}", "range() exceeds the loop iteration limit of 1000"},
      {"{% for i in range(900) %}xxxxxxxxxx{% endfor %}", "rendered output exceeds the limit of 4096 bytes"},
      {"{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}", "macro call depth limit of 16 exceeded"},
      {"{{ 'x' * 100000 }}", "string exceeds the limit of 4096 bytes"},
      {"{% set ns = namespace(s='ab') %}{% for i in range(30) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}", "string exceeds the limit of 4096 bytes"},
      {"{{ interactions[0].content }}", "rendered output exceeds the limit of 4096 bytes"},
  };
  // Larger than the 4096 byte output limit, so the last row fails on the caller's data even though
  // its template is tiny.
  const std::string big(5000, 'a');
  std::vector<ordered_json> input{ordered_json{{"role", "user"}, {"content", big}}};
  for (const auto& r : rows) {
    auto out = make(r.tmpl, "{}", small).apply_template(input, false, false, std::nullopt);
    ASSERT_FALSE(out.has_value()) << r.tmpl;
    EXPECT_EQ(out.error().kind(), Kind::Template);
    EXPECT_NE(out.error().display().find(r.fault), std::string::npos) << out.error().display();
  }
  // Deeply nested message content is refused instead of exhausting the stack.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // Moved into place: copying it (as a braced list of messages would) recurses once a level.
  std::vector<ordered_json> messages(1);
  messages[0]["content"] = ordered_json::parse(deep);
  // Uses the default limits, so the refusal does not depend on the small ones above.
  auto nested = make("{{ interactions }}").apply_template(messages, false, false, std::nullopt);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error().display(), "Template error: value nested too deeply");
}

// The image token is the profile's own, or <|image|> when that is unset or empty. The capability
// token is taken from the capability placeholders, but never one that equals the image token.
TEST(Placeholders, TokensAndStripping) {
  struct Row {
    std::optional<std::string> image;
    std::vector<std::string> caps;
    std::string_view want_image;
    std::optional<std::string_view> want_cap;
    std::string input;
    std::string stripped;
  };
  auto tokens_with = [](const std::optional<std::string>& image) {
    auto t = *ControlTokens::parse(prompt_test::kTokensJson);
    t.start_image_token = image;
    return t;
  };
  // In the second row, removing <|image|> from "<|coo<|image|>rd|>" joins the halves into
  // <|coord|>, which is then removed too, so the image token must be stripped first. In the
  // fourth, <|coord|> is chosen although <|image|> is listed earlier and differs from <img>, and
  // the <|image|> in the text survives.
  const Row rows[] = {
      {std::nullopt, {"<|coord|>"}, "<|image|>", "<|coord|>", "A<|image|>B<|coord|>C", "ABC"},
      {std::nullopt, {"<|coord|>"}, "<|image|>", "<|coord|>", "<|coo<|image|>rd|>", ""},
      {std::string(""), {"<|image|>", "<|coord|>"}, "<|image|>", "<|coord|>", "<|image|>x<|coord|>", "x"},
      {std::string("<img>"), {"<|image|>", "<|coord|>"}, "<img>", "<|coord|>", "<img><|image|><|coord|>", "<img><|image|>"},
      {std::string("<img>"), {"<img>"}, "<img>", std::nullopt, "<img><|coord|>", "<img><|coord|>"},
      {std::nullopt, {"<|image|>"}, "<|image|>", std::nullopt, "<|image|><|coord|>", "<|coord|>"},
  };
  for (const auto& r : rows) {
    ordered_json caps = ordered_json::object();
    // Indexing creates the nested objects as it goes, and ordered_json keeps insertion order, so
    // the placeholders are read in the order the row lists them.
    for (size_t i = 0; i < r.caps.size(); ++i) caps[fmt::format("c{}", i)]["placeholders"]["p"] = r.caps[i];
    ChatFormatter f("/m", "t", tokens_with(r.image), "", caps, {});
    EXPECT_EQ(f.image_placeholder_token(), r.want_image);
    EXPECT_EQ(f.capability_placeholder_token(), r.want_cap);
    EXPECT_EQ(f.strip_template_placeholders(r.input), r.stripped) << r.input;
  }
}

// Placeholders are gathered in document order, each once, from every capability including
// tool_calling. Only non-empty strings inside a mapping count, so the 3, the "", the nested array
// and the list form are skipped.
TEST(Placeholders, ExtractFromCapabilitiesDocument) {
  const auto doc = ordered_json::parse(R"({
    "point": {"placeholders": {"coord": "<|coord|>", "n": 3, "e": "", "seq": ["x"]}},
    "detect": {"placeholders": {"coord": "<|coord|>", "size": "<|size|>"}},
    "list": {"placeholders": ["<|nope|>"]},
    "tool_calling": {"placeholders": {"t": "<|tool|>"}, "formats": [
      {"tokens": {"start": "<a>", "end": "</a>", "section_start": "<s>", "section_end": "</s>"}},
      {"tokens": {"start": 5, "section_start": "<later>"}},
      {"other": 1}]}})");
  EXPECT_EQ(ChatFormatter::extract_capability_placeholders(doc), (std::vector<std::string>{"<|coord|>", "<|size|>", "<|tool|>"}));
  const auto t = ChatFormatter::extract_tool_calling_tokens(doc);
  // Each format keeps its position, with an empty string for a token that is missing or not a
  // string. The section tokens come from the first format, so "<later>" is not used.
  EXPECT_EQ(t, (ToolCallingTokens{{{"<a>", "</a>"}, {"", ""}, {"", ""}}, "<s>", "</s>"}));
  const auto later = ChatFormatter::extract_tool_calling_tokens(ordered_json::parse(
      R"({"tool_calling": {"formats": [{"tokens": {"start": "a"}}, {"tokens": {"section_start": "s", "section_end": "e"}}]}})"));
  // A first format without section tokens leaves them empty; the later formats are not searched
  // for them.
  EXPECT_EQ(later, (ToolCallingTokens{{{"a", ""}, {"", ""}}, "", ""}));
  EXPECT_EQ(ChatFormatter::extract_tool_calling_tokens(ordered_json::parse("[1]")), ToolCallingTokens{});
  EXPECT_TRUE(ChatFormatter::extract_capability_placeholders(ordered_json::parse("\"x\"")).empty());
}

// Needs no working-directory guard, because these profiles are found in the build-time folder. The
// markup differs by profile, so only the user's text is looked for.
TEST(Profiles, ShippedProfilesLoadAndRender) {
  for (const char* type : {"llama", "gemma", "qwen", "moondream"}) {
    TempDir dir;
    auto f = ChatFormatter::create(model_folder(dir, std::string(R"({"model_type": ")") + type + "\"}"));
    ASSERT_TRUE(f.has_value()) << type << ": " << f.error().display();
    auto out = (*f)->apply_template(msgs(R"([{"role": "system", "content": "s"}, {"role": "user", "content": "hi"}])"), true, false, std::nullopt);
    ASSERT_TRUE(out.has_value()) << type << ": " << out.error().display();
    EXPECT_NE(out->find("hi"), std::string::npos) << *out;
  }
}

}  // namespace
