// Decoding of the callbacks a move's blocks carry: shapes, tags, required and duplicate fields.
#include "core/moves/callback_definition.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

namespace kivo::moves {
namespace {

// Decodes callback JSON into typed values and checks three things: the fields that come out, the
// digest computed from them, and the message given when decoding is refused. A decoded callback
// holds its variant in kind, which tests open with std::get after asserting success, and tag()
// gives back the type name. The decoder checks shape only. Rules such as non-empty lists, allowed
// commands and timeout limits belong to the block validator, so some input accepted here is
// refused there.
TEST(CallbackDefinitionDecode, DeferredLaunch) {
  auto r = decode_on_response(R"({"mode":"deferred","callback":{"type":"launch","target":"https://example.org"}})");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->mode, CallbackMode::Deferred);
  EXPECT_EQ(r->callback.tag(), "launch");
  EXPECT_EQ(std::get<LaunchCallback>(r->callback.kind).target, "https://example.org");
}

// The tag decides which fields are read, yet it may come after them, so the decoder can't rely on
// seeing it first.
TEST(CallbackDefinitionDecode, TagAnywhereAndUndeclaredMembersIgnored) {
  auto first = decode_callback_definition(R"({"type":"shell","command":"ls","timeout_seconds":30})");
  // Differs from the first in two ways, the tag at the end and an extra label. Since the two must
  // compare equal, label can't leave a trace in the decoded value.
  auto last = decode_callback_definition(R"({"command":"ls","label":"list","timeout_seconds":30,"type":"shell"})");
  ASSERT_TRUE(first && last);
  EXPECT_EQ(*first, *last);
  const auto& shell = std::get<ShellCallback>(first->kind);
  EXPECT_EQ(shell.command, "ls");
  EXPECT_EQ(shell.timeout_seconds, 30u);
  // An absent optional stays unset rather than turning into an empty string, a difference the
  // digest test below depends on.
  EXPECT_FALSE(shell.working_directory);
  EXPECT_FALSE(shell.shell);
}

// Each block asserts success before std::get, which throws if the callback holds another kind.
TEST(CallbackDefinitionDecode, EveryKindWithItsFields) {
  auto cli = decode_callback_definition(R"({"type":"cli","command":"navigate.widget","payload_template":{"id":"{value}","n":[1,2]}})");
  ASSERT_TRUE(cli);
  // The template is kept as the text it was written in, and value() gives the JSON form of it.
  // Comparing text here would catch a decoder that reformats it.
  EXPECT_EQ(std::get<CliCallback>(cli->kind).payload_template.text, R"({"id":"{value}","n":[1,2]})");
  EXPECT_EQ(std::get<CliCallback>(cli->kind).payload_template.value()["id"], "{value}");

  // The 7 is no valid operation, and the validator refuses such an entry. The decoder keeps each
  // operation as raw text and doesn't look inside, so both entries arrive.
  auto graph = decode_callback_definition(R"({"type":"graph","operations":[{"op":"delete_node","id":"a"},7]})");
  ASSERT_TRUE(graph);
  const auto& ops = std::get<GraphCallback>(graph->kind).operations;
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].text, R"({"op":"delete_node","id":"a"})");
  EXPECT_EQ(ops[1].text, "7");

  auto http = decode_callback_definition(R"({"type":"http","url":"http://x","method":"post","headers":{"A":"1","A":"2"},)"
                                         R"("body_template":"{value}","timeout_seconds":5})");
  ASSERT_TRUE(http);
  const auto& h = std::get<HttpCallback>(http->kind);
  // Kept in lower case as written. The validator accepts either case, so code that uses the method
  // can't assume it is upper-cased.
  EXPECT_EQ(h.method, "post");
  // Header names are map keys, not declared fields, so a repeated one is no error and the last
  // value wins. A repeated declared field is refused, as the failure table shows.
  EXPECT_EQ(h.headers->at("A"), "2");
  EXPECT_EQ(h.body_template, "{value}");
  EXPECT_EQ(h.timeout_seconds, 5u);

  auto party = decode_callback_definition(R"({"type":"party","party_id":"p","participant_id":"q","message_template":"m"})");
  ASSERT_TRUE(party);
  // The inner parentheses are needed: the preprocessor would otherwise split the macro's arguments
  // at the commas between the braces.
  EXPECT_EQ(std::get<PartyCallback>(party->kind), (PartyCallback{"p", "q", "m"}));

  auto python = decode_callback_definition(R"({"type":"python","code":"1","external_functions":["graph_query"]})");
  ASSERT_TRUE(python);
  EXPECT_EQ(std::get<PythonCallback>(python->kind).external_functions, std::vector<std::string>{"graph_query"});

  auto compose = decode_callback_definition(R"({"type":"compose","callbacks":[{"type":"launch","target":"a"},{"type":"compose","callbacks":[]}]})");
  ASSERT_TRUE(compose) << compose.error().to_string();
  const auto& children = std::get<ComposeCallback>(compose->kind).callbacks;
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[1].tag(), "compose");  // nesting and emptiness are validator rules
  EXPECT_TRUE(std::get<ComposeCallback>(children[1].kind).callbacks.empty());
}

// A null optional counts as absent. A required list is different: it must be present but may be
// empty.
TEST(CallbackDefinitionDecode, OptionalFieldsAbsentOrNull) {
  auto http = decode_callback_definition(R"({"type":"http","url":"u"})");
  ASSERT_TRUE(http);
  EXPECT_EQ(std::get<HttpCallback>(http->kind), (HttpCallback{"u", {}, {}, {}, {}}));
  // Here headers is null but isn't a shell field at all, so it is skipped like other undeclared
  // members.
  auto shell = decode_callback_definition(R"({"type":"shell","command":"c","timeout_seconds":null,"headers":null})");
  ASSERT_TRUE(shell);
  EXPECT_FALSE(std::get<ShellCallback>(shell->kind).timeout_seconds);
  auto python = decode_callback_definition(R"({"type":"python","code":"x","external_functions":[]})");
  ASSERT_TRUE(python);
  EXPECT_TRUE(std::get<PythonCallback>(python->kind).external_functions.empty());
}

// An array works in place of an object: the tag comes first and the fields follow in order. The
// validator refuses this form for a block's callback.
TEST(CallbackDefinitionDecode, PositionalForm) {
  auto launch = decode_callback_definition(R"(["launch","a"])");
  ASSERT_TRUE(launch) << launch.error().to_string();
  EXPECT_EQ(std::get<LaunchCallback>(launch->kind).target, "a");
  // Both levels are positional, mode then callback. The shell array stops after its command, so
  // trailing optional fields may be left out.
  auto on = decode_on_response(R"(["immediate",["shell","ls"]])");
  ASSERT_TRUE(on) << on.error().to_string();
  EXPECT_EQ(on->mode, CallbackMode::Immediate);
  EXPECT_EQ(std::get<ShellCallback>(on->callback.kind).command, "ls");
  // A party has three required fields and only the first is given, so the short array is refused.
  EXPECT_FALSE(decode_callback_definition(R"(["party","p"])"));
}

// Callbacks that differ in any field, an absent optional and an empty one, or where one field's
// text ends and the next begins, have different digests; the same callback written with its
// members or headers in another order has the same one.
TEST(CallbackDefinitionDigest, AlikeOnlyForEqualCallbacks) {
  // Several neighbours differ only in where text sits. The headers a:bc and ab:c both join to
  // "abc", as do the party fields ab,c and a,bc, so a digest over plainly joined text would
  // collide. The two shell rows give the same "/bin/sh" to different fields.
  const std::vector<std::string> distinct = {
      R"({"type":"http","url":"u"})",
      R"({"type":"http","url":"v"})",
      R"({"type":"http","url":"u","method":"POST"})",
      R"({"type":"http","url":"u","body_template":""})",
      R"({"type":"http","url":"u","body_template":"{value}"})",
      R"({"type":"http","url":"u","headers":{}})",
      R"({"type":"http","url":"u","headers":{"a":"bc"}})",
      R"({"type":"http","url":"u","headers":{"ab":"c"}})",
      R"({"type":"http","url":"u","timeout_seconds":5})",
      R"({"type":"launch","target":"u"})",
      R"({"type":"shell","command":"u"})",
      R"({"type":"shell","command":"u","shell":"/bin/sh"})",
      R"({"type":"shell","command":"u","working_directory":"/bin/sh"})",
      R"({"type":"cli","command":"c","payload_template":{"a":1}})",
      R"({"type":"cli","command":"c","payload_template":{"a":2}})",
      R"({"type":"graph","operations":[{"op":"delete_node","id":"a"}]})",
      R"({"type":"graph","operations":[{"op":"delete_node","id":"a"},{"op":"delete_node","id":"a"}]})",
      R"({"type":"party","party_id":"ab","participant_id":"c","message_template":"m"})",
      R"({"type":"party","party_id":"a","participant_id":"bc","message_template":"m"})",
      R"({"type":"python","code":"x","external_functions":["a"]})",
      R"({"type":"python","code":"x","external_functions":[]})",
      R"({"type":"compose","callbacks":[{"type":"launch","target":"u"}]})",
      R"({"type":"compose","callbacks":[{"type":"launch","target":"u"},{"type":"launch","target":"u"}]})",
  };
  std::set<std::string> digests;
  for (const auto& json : distinct) {
    auto c = decode_callback_definition(json);
    ASSERT_TRUE(c) << json;
    EXPECT_EQ(callback_digest(*c).size(), 64u);
    // insert() reports false if the digest is already in the set, so each row is compared with
    // those before it, and the row printed is the later of a clashing pair.
    EXPECT_TRUE(digests.insert(callback_digest(*c)).second) << json;
  }
  // The same callback twice, with members, headers and tag in another order. Equal digests show
  // that the written order doesn't count.
  auto a = decode_callback_definition(R"({"type":"http","url":"u","headers":{"x":"1","y":"2"},"method":"PUT"})");
  auto b = decode_callback_definition(R"({"method":"PUT","headers":{"y":"2","x":"1"},"url":"u","type":"http"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(callback_digest(*a), callback_digest(*b));
}

struct Failure {
  const char* json;
  const char* message;  // the reader's message, without the position
  // Selects the decoder. It comes last with a default so that rows for a bare callback can leave
  // it out.
  bool on_response = false;
};

class CallbackDefinitionFailure : public testing::TestWithParam<Failure> {};

TEST_P(CallbackDefinitionFailure, IsRefusedWithTheReadersText) {
  const Failure& f = GetParam();
  // Declared outside the branches because the two decoders return different result types and share
  // only the error type.
  base::json::ReadError error;
  if (f.on_response) {
    auto r = decode_on_response(std::string_view(f.json));
    // The error may be read only after this check, and a row that decodes by mistake stops here.
    ASSERT_FALSE(r);
    error = r.error();
  } else {
    auto r = decode_callback_definition(std::string_view(f.json));
    ASSERT_FALSE(r);
    error = r.error();
  }
  EXPECT_EQ(error.message, f.message);
}

// The wording separates kinds of refusal: -5 is an integer with an invalid value, while 2.5 has
// the wrong type. A fault inside a compose child comes out with the same text as at the top, with
// no path to the child. The variant names are listed in a different order from the validator's
// message for an unknown type, so the two texts can't be shared.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackDefinitionFailure,
    testing::Values(
        Failure{R"("launch")", "invalid type: string \"launch\", expected internally tagged enum CallbackDefinition"},
        Failure{R"(null)", "invalid type: null, expected internally tagged enum CallbackDefinition"},
        Failure{R"({"target":"a"})", "missing field `type`"},
        Failure{R"({"type":"Shell","command":"ls"})",
                "unknown variant `Shell`, expected one of `cli`, `compose`, `graph`, `http`, `launch`, `shell`, `party`, `python`"},
        Failure{R"({"type":"launch","type":"launch","target":"a"})", "duplicate field `type`"},
        Failure{R"({"type":"launch","target":"a","target":"b"})", "duplicate field `target`"},
        Failure{R"({"type":"party","party_id":"p","participant_id":"q"})", "missing field `message_template`"},
        Failure{R"({"type":"cli","command":"navigate.widget"})", "missing field `payload_template`"},
        Failure{R"({"type":"python","code":"x"})", "missing field `external_functions`"},
        Failure{R"({"type":"shell","command":5})", "invalid type: integer `5`, expected a string"},
        Failure{R"({"type":"shell","command":"c","timeout_seconds":-5})", "invalid value: integer `-5`, expected u64"},
        Failure{R"({"type":"shell","command":"c","timeout_seconds":2.5})", "invalid type: floating point `2.5`, expected u64"},
        Failure{R"({"type":"http","url":"u","headers":{"A":1}})", "invalid type: integer `1`, expected a string"},
        Failure{R"({"type":"compose","callbacks":[{"type":"nope"}]})",
                "unknown variant `nope`, expected one of `cli`, `compose`, `graph`, `http`, `launch`, `shell`, `party`, `python`"},
        Failure{R"({"callback":{"type":"launch","target":"a"}})", "missing field `mode`", true},
        Failure{R"({"mode":"deferred"})", "missing field `callback`", true},
        Failure{R"({"mode":"later","callback":{"type":"launch","target":"a"}})",
                "unknown variant `later`, expected `immediate` or `deferred`", true},
        Failure{R"({"mode":1,"callback":{"type":"launch","target":"a"}})", "invalid type: integer `1`, expected enum CallbackMode", true},
        Failure{R"("x")", "invalid type: string \"x\", expected struct OnResponseDefinition", true}));

}  // namespace
}  // namespace kivo::moves
