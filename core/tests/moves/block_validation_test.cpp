// The move tools' block validator: one row per rule, each with the exact display text of the fault.
#include <gtest/gtest.h>

#include <string>

#include "core/content/storage.hpp"
#include "core/moves/validation.hpp"
#include "testing/temp_dir.hpp"

namespace kivo::moves::validation {
namespace {

// Feeds JSON block lists to the validator and compares the outcome with the exact text a reader of
// the fault would see. Two tables drive most of it: Row holds a complete block list, while
// CallbackRow holds a single callback object that its test wraps in a fixed valid block. Both go
// through check(), which turns a pass into an empty string, so one string comparison covers
// passing and failing rows. The plain tests at the end cover what the tables can't: the separate
// index and message of the error, content references looked up in a store on disk, and a long list
// of complete blocks that must pass.
struct Row {
  std::string blocks;
  // The comparison is for the full string, so rewording a message, changing its quotes or
  // reordering a list of allowed values breaks the row.
  std::string expected;  // the BlockError's display text; empty when the blocks pass
};

// gtest finds this by argument-dependent lookup, so it must stay in the same namespace as Row.
// Without it a failing row would be reported as a dump of the struct's bytes instead of its JSON.
void PrintTo(const Row& row, std::ostream* os) { *os << row.blocks; }

// Folds the result into one string: empty for a pass, otherwise the display text. The two can't be
// confused, because the faults expected here start with "Block " and an index.
std::string check(const std::string& blocks) {
  auto r = validate_blocks(blocks);
  // The error is read only on the failing branch, since a passing result has no error to show.
  return r ? std::string() : r.error().to_string();
}

// Needs no state of its own. It exists to tie the Row parameter type to the TEST_P and to the
// table that instantiates it.
class BlockRules : public testing::TestWithParam<Row> {};

// Runs once for each Row of the table. The rows have no names, so gtest numbers them by position,
// and a row inserted in the middle shifts the numbers of those after it.
TEST_P(BlockRules, GiveTheExactFault) { EXPECT_EQ(check(GetParam().blocks), GetParam().expected); }

// The brackets balance, 200 opening and 200 closing, so the text is well-formed JSON and only its
// depth can be refused. The row expects the reader to stop at the 128th opening bracket, which is
// column 128, long before the first closing one.
const std::string kDeep = std::string(200, '[') + std::string(200, ']');

// Rows pin down order and strictness as well as wording. Columns count from 1, so in "[1] x" the
// stray x is at 5. A required field only has to be present, so a null content passes, but a typed
// optional field such as end_line refuses null. Integers go by how they are written: 1.0 and 1e2
// fail, while -1 passes because no range is applied. Unknown types such as chart pass, yet their
// on_response is still checked. Nested faults stack one prefix per section, each naming the
// section by its position among its own siblings.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockRules,
    testing::Values(
        // reading the text
        Row{"[]", ""},
        Row{"[1] x", "Block 0: Invalid blocks JSON: trailing characters at line 1 column 5"},
        Row{R"({"type":"text"})", "Block 0: Invalid blocks JSON: invalid type: map, expected a sequence at line 1 column 0"},
        Row{"5", "Block 0: Invalid blocks JSON: invalid type: integer `5`, expected a sequence at line 1 column 1"},
        Row{"[", "Block 0: Invalid blocks JSON: EOF while parsing a list at line 1 column 1"},
        Row{kDeep, "Block 0: Invalid blocks JSON: recursion limit exceeded at line 1 column 128"},
        // type and required fields
        Row{R"(["text"])", "Block 0: Missing required field: type"},
        Row{R"([{"type":5,"content":"a"}])", "Block 0: Missing required field: type"},
        Row{R"([{"type":"text"}])", "Block 0: Block type 'text' requires field 'content' which is missing"},
        Row{R"([{"type":"text","content":null}])", ""},
        Row{R"([{"type":"file","ref":"r"}])", "Block 0: Block type 'file' requires field 'filename' which is missing"},
        Row{R"([{"type":"section","label":"l"}])", "Block 0: Block type 'section' requires field 'children' which is missing"},
        Row{R"([{"type":"text","content":"a"},{"type":"alert"}])", "Block 1: Block type 'alert' requires field 'message' which is missing"},
        Row{R"([{"type":"chart"}])", ""},
        Row{R"([{"type":"Text"}])", ""},
        // string arrays
        Row{R"([{"type":"choice","question":"q","options":["a",2]}])", "Block 0: Field 'options[1]' must be a string, got number"},
        Row{R"([{"type":"choice","question":"q","options":"a"}])", "Block 0: Field 'options' must be an array, got string"},
        Row{R"([{"type":"choice","question":"q","options":[]}])", ""},
        Row{R"([{"type":"ranking","question":"q","items":{}}])", "Block 0: Field 'items' must be an array, got object"},
        Row{R"([{"type":"data","rows":[],"headers":[1]}])", "Block 0: Field 'headers[0]' must be a string, got number"},
        // integers
        Row{R"([{"type":"choice","question":"q","options":["a"],"default_option":1.0}])", "Block 0: Field 'default_option' must be an integer, got number"},
        Row{R"([{"type":"choice","question":"q","options":["a"],"default_option":1e2}])", "Block 0: Field 'default_option' must be an integer, got number"},
        Row{R"([{"type":"choice","question":"q","options":["a"],"default_option":"1"}])", "Block 0: Field 'default_option' must be an integer, got string"},
        Row{R"([{"type":"choice","question":"q","options":["a"],"default_option":-1}])", ""},
        Row{R"([{"type":"snippet","path":"p","content":"c","start_line":1,"end_line":null}])", "Block 0: Field 'end_line' must be an integer, got null"},
        Row{R"([{"type":"multi_choice","question":"q","options":[],"default_options":3}])", "Block 0: Field 'default_options' must be an array of integers, got number"},
        Row{R"([{"type":"multi_choice","question":"q","options":[],"default_options":[0,"1"]}])", "Block 0: Field 'default_options[1]' must be an integer, got string"},
        Row{R"([{"type":"multi_choice","question":"q","options":[],"default_options":[0,1.5]}])", "Block 0: Field 'default_options[1]' must be an integer, got number"},
        // numbers and booleans
        Row{R"([{"type":"progress","value":null}])", "Block 0: Field 'value' must be a number, got null"},
        Row{R"([{"type":"progress","value":1,"max":"9"}])", "Block 0: Field 'max' must be a number, got string"},
        Row{R"([{"type":"numeric","question":"q","min":"0","step":"1"}])", "Block 0: Field 'min' must be a number, got string"},
        Row{R"([{"type":"numeric","question":"q","min":0,"max":1.5,"step":[]}])", "Block 0: Field 'step' must be a number, got array"},
        Row{R"([{"type":"location","lat":1,"lng":"2"}])", "Block 0: Field 'lng' must be a number, got string"},
        Row{R"([{"type":"toggle","question":"q","default_value":"yes"}])", "Block 0: Field 'default_value' must be a boolean, got string"},
        // table of strings
        Row{R"([{"type":"data","rows":"x"}])", "Block 0: Field 'rows' must be an array, got string"},
        Row{R"([{"type":"data","rows":[5]}])", "Block 0: Field 'rows[0]' must be an array, got number"},
        Row{R"([{"type":"data","rows":[["a"],[1]]}])", "Block 0: Field 'rows[1][0]' must be a string, got number"},
        Row{R"([{"type":"data","rows":[["a","b"],[]],"headers":["x"]}])", ""},
        // events
        Row{R"([{"type":"timeline","events":5}])", "Block 0: Field 'events' must be an array, got number"},
        Row{R"([{"type":"timeline","events":[true]}])", "Block 0: Field 'events[0]' must be an object, got boolean"},
        Row{R"([{"type":"timeline","events":[{"timestamp":"t","label":"l"},{"label":"l"}]}])", "Block 0: Field 'events[1].timestamp' is required and must be a string"},
        Row{R"([{"type":"timeline","events":[{"timestamp":"t","label":3}]}])", "Block 0: Field 'events[0].label' is required and must be a string"},
        // on_response
        Row{R"([{"type":"chart","on_response":{"mode":"later","callback":{}}}])", "Block 0: Field 'on_response.mode' must be one of: immediate, deferred (got 'later')"},
        Row{R"([{"type":"text","content":"a","on_response":"x"}])", "Block 0: Field 'on_response' must be an object, got string"},
        Row{R"([{"type":"text","content":"a","on_response":{"mode":1}}])", "Block 0: Field 'on_response.mode' is required and must be a string"},
        Row{R"([{"type":"text","content":"a","on_response":{"mode":"Immediate"}}])", "Block 0: Field 'on_response.mode' must be one of: immediate, deferred (got 'Immediate')"},
        Row{R"([{"type":"text","content":"a","on_response":{"mode":"immediate"}}])", "Block 0: Field 'on_response.callback' is required"},
        Row{R"([{"type":"text","content":"a","on_response":{"mode":"immediate","callback":null}}])", "Block 0: Field 'on_response.callback' must be an object, got null"},
        // sections
        Row{R"([{"type":"section","label":"l","children":[],"collapsible":"y"}])", "Block 0: Field 'collapsible' must be a boolean, got string"},
        Row{R"([{"type":"section","label":"l","children":[],"collapsed":1}])", "Block 0: Field 'collapsed' must be a boolean, got number"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":5}])", "Block 0: Field 'condition' must be an object, got number"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":{}}])", "Block 0: Field 'condition.block_id' is required and must be a string"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":{"block_id":""}}])", "Block 0: Field 'condition.block_id' must not be empty"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":{"block_id":"b"}}])", "Block 0: Field 'condition.operator' is required and must be a string"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":{"block_id":"b","operator":"equals","value":"v"}}])",
            "Block 0: Field 'condition.operator' must be one of: eq, neq, contains, not_contains (got 'equals')"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":{"block_id":"b","operator":"eq","value":1}}])", "Block 0: Field 'condition.value' is required and must be a string"},
        Row{R"([{"type":"section","label":"l","children":[],"condition":{"block_id":"nowhere","operator":"not_contains","value":"v"}}])", ""},
        Row{R"([{"type":"section","label":"l","children":"x"}])", "Block 0: Field 'children' must be an array, got string"},
        Row{R"([{"type":"text","content":"a"},{"type":"text","content":"a"},{"type":"text","content":"a"},{"type":"text","content":"a"},)"
            R"({"type":"section","label":"l","children":[{"type":"text","content":"a"},{"content":"a"}]}])",
            "Block 4: section block 4 child 1: Missing required field: type"},
        Row{R"([{"type":"section","label":"l","children":[{"type":"text","content":"a"},{"type":"text","content":"a"},)"
            R"({"type":"section","label":"m","children":[{"type":"alert","message":"m"},{}]}]}])",
            "Block 0: section block 0 child 2: section block 2 child 1: Missing required field: type"},
        Row{R"([{"type":"section","label":"l","children":[{"type":"toggle","question":"q","on_response":{"mode":"deferred",)"
            R"("callback":{"type":"compose","callbacks":[{"type":"launch","target":"a"},{"type":"shell"}]}}}]}])",
            "Block 0: section block 0 child 0: Field 'on_response.callback.callbacks[1].command' is required and must be a string"}));

// Callback objects, each placed in a block's on_response.
struct CallbackRow {
  // Pasted into the block as it is, without quoting or escaping, so it must be one complete JSON
  // value. A broken one would test the JSON reader instead of the callback rules.
  std::string callback;
  // Paths in these messages start at on_response.callback, because that is where the test puts the
  // object. Members of a compose or graph add their index, as in callbacks[1].command.
  std::string expected;  // the message after "Block 0: "; empty when the callback passes
};

// A separate overload is needed because gtest picks the printer by the parameter's type. It shows
// only the callback, not the block wrapped around it.
void PrintTo(const CallbackRow& row, std::ostream* os) { *os << row.callback; }

// Kept apart from BlockRules because a test suite has one parameter type, and these rows hold a
// callback where the others hold a whole block list.
class CallbackRules : public testing::TestWithParam<CallbackRow> {};

// Wraps the row's callback in a block and sends it down the same path as the block table, so the
// callback rules are tested through the public entry point and with the path prefix a real block
// gives them.
TEST_P(CallbackRules, GiveTheExactFault) {
  const auto& row = GetParam();
  // The surrounding block is valid by itself: freeform has its question and deferred is an
  // accepted mode, so a fault can only come from the callback. The tail closes on_response, the
  // block and the list in that order. For the row {"type":"launch"} the text ends in
  // "callback":{"type":"launch"}}}].
  const std::string blocks = R"([{"type":"freeform","question":"q","on_response":{"mode":"deferred","callback":)" + row.callback + "}}]";
  // The sum binds tighter than the conditional, so the prefix is added only when a fault is
  // expected. Adding it without the test would make passing rows expect "Block 0: " where check()
  // gives an empty string. The index is 0 because the list has one block.
  EXPECT_EQ(check(blocks), row.expected.empty() ? "" : "Block 0: " + row.expected);
}

// Limits are tested on both sides: a shell timeout of 600 passes and 601 fails, and for http the
// same holds at 120 and 121. Zero, negative, fractional and quoted timeouts share one message.
// Type names are case-sensitive, so Shell is refused, but an http method is upper-cased before it
// is compared: get passes and fetch is reported as FETCH. A compose inside a compose is refused
// for its nesting before its own empty list is looked at. A launch target of only spaces and a tab
// counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackRules,
    testing::Values(
        // type
        CallbackRow{R"(["launch","a"])", "Field 'on_response.callback' must be an object, got array"},
        CallbackRow{R"({"target":"a"})", "Field 'on_response.callback.type' is required and must be a string"},
        CallbackRow{R"({"type":5})", "Field 'on_response.callback.type' is required and must be a string"},
        CallbackRow{R"({"type":"Shell","command":"ls"})",
                    "Field 'on_response.callback.type' must be one of: cli, party, python, shell, compose, graph, http, launch (got 'Shell')"},
        // cli
        CallbackRow{R"({"type":"cli","command":"navigate.party","payload_template":{"id":"{value}"}})", ""},
        CallbackRow{R"({"type":"cli","payload_template":{}})", "Field 'on_response.callback.command' is required and must be a string"},
        CallbackRow{R"({"type":"cli","command":"settings.set","payload_template":{}})",
                    "Field 'on_response.callback.command' must be one of: navigate.widget, navigate.party, navigate.attic (got 'settings.set')"},
        CallbackRow{R"({"type":"cli","command":"navigate.attic"})", "Field 'on_response.callback.payload_template' is required and must be an object"},
        CallbackRow{R"({"type":"cli","command":"navigate.attic","payload_template":[]})", "Field 'on_response.callback.payload_template' is required and must be an object"},
        CallbackRow{R"({"type":"cli","command":"navigate.attic","payload_template":"{}"})", "Field 'on_response.callback.payload_template' is required and must be an object"},
        // party
        CallbackRow{R"({"type":"party","participant_id":"p","message_template":"m"})", "Field 'on_response.callback.party_id' is required and must be a string"},
        CallbackRow{R"({"type":"party","party_id":"p","message_template":"m"})", "Field 'on_response.callback.participant_id' is required and must be a string"},
        CallbackRow{R"({"type":"party","party_id":"p","participant_id":"q","message_template":1})", "Field 'on_response.callback.message_template' is required and must be a string"},
        // python
        CallbackRow{R"({"type":"python","code":"1","external_functions":[]})", ""},
        CallbackRow{R"({"type":"python","external_functions":[]})", "Field 'on_response.callback.code' is required and must be a string"},
        CallbackRow{R"({"type":"python","code":"1"})", "Field 'on_response.callback.external_functions' is required"},
        CallbackRow{R"({"type":"python","code":"1","external_functions":"f"})", "Field 'on_response.callback.external_functions' must be an array, got string"},
        CallbackRow{R"({"type":"python","code":"1","external_functions":["f",null]})", "Field 'on_response.callback.external_functions[1]' must be a string, got null"},
        // shell
        CallbackRow{R"({"type":"shell","command":"ls","timeout_seconds":600,"description":"ignored"})", ""},
        CallbackRow{R"({"type":"shell","command":["ls"]})", "Field 'on_response.callback.command' is required and must be a string"},
        CallbackRow{R"({"type":"shell","command":"ls","working_directory":5})", "Field 'on_response.callback.working_directory' must be a string, got number"},
        CallbackRow{R"({"type":"shell","command":"ls","shell":true})", "Field 'on_response.callback.shell' must be a string, got boolean"},
        CallbackRow{R"({"type":"shell","command":"ls","timeout_seconds":601})", "Field 'on_response.callback.timeout_seconds' must be less than or equal to 600"},
        CallbackRow{R"({"type":"shell","command":"ls","timeout_seconds":0})", "Field 'on_response.callback.timeout_seconds' must be a positive integer"},
        CallbackRow{R"({"type":"shell","command":"ls","timeout_seconds":-5})", "Field 'on_response.callback.timeout_seconds' must be a positive integer"},
        CallbackRow{R"({"type":"shell","command":"ls","timeout_seconds":1.5})", "Field 'on_response.callback.timeout_seconds' must be a positive integer"},
        CallbackRow{R"({"type":"shell","command":"ls","timeout_seconds":"30"})", "Field 'on_response.callback.timeout_seconds' must be a positive integer"},
        // compose
        CallbackRow{R"({"type":"compose"})", "Field 'on_response.callback.callbacks' is required"},
        CallbackRow{R"({"type":"compose","callbacks":{}})", "Field 'on_response.callback.callbacks' must be an array, got object"},
        CallbackRow{R"({"type":"compose","callbacks":[]})", "Field 'on_response.callback.callbacks' must not be empty"},
        CallbackRow{R"({"type":"compose","callbacks":[{"type":"compose","callbacks":[]}]})",
                    "Nested compose callbacks are not allowed at 'on_response.callback.callbacks[0]'"},
        CallbackRow{R"({"type":"compose","callbacks":[{"type":"launch","target":"a"},{"type":"cli","command":"navigate.widget","payload_template":{}}]})", ""},
        CallbackRow{R"({"type":"compose","callbacks":[{"type":"launch","target":"a"},{"type":"shell","command":7}]})",
                    "Field 'on_response.callback.callbacks[1].command' is required and must be a string"},
        // graph
        CallbackRow{R"({"type":"graph"})", "Field 'on_response.callback.operations' is required"},
        CallbackRow{R"({"type":"graph","operations":"x"})", "Field 'on_response.callback.operations' must be an array, got string"},
        CallbackRow{R"({"type":"graph","operations":[]})", "Field 'on_response.callback.operations' must not be empty"},
        CallbackRow{R"({"type":"graph","operations":[5]})", "Field 'on_response.callback.operations[0]' must be an object, got number"},
        CallbackRow{R"({"type":"graph","operations":[{"id":"a"}]})", "Field 'on_response.callback.operations[0].op' is required and must be a string"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"move_node"}]})",
                    "Field 'on_response.callback.operations[0].op' must be one of: create_node, add_edge, update_node, delete_node (got 'move_node')"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"create_node","kind":"action","id":"a"}]})",
                    "Field 'on_response.callback.operations[0].name' is required and must be a string"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"delete_node","id":"x"},{"op":"add_edge","from_id":"a","to_id":"b"}]})",
                    "Field 'on_response.callback.operations[1].edge_type' is required and must be a string"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"update_node","fields":{}}]})", "Field 'on_response.callback.operations[0].id' is required and must be a string"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"update_node","id":"a","fields":[]}]})",
                    "Field 'on_response.callback.operations[0].fields' is required and must be an object"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"delete_node","id":3}]})", "Field 'on_response.callback.operations[0].id' is required and must be a string"},
        CallbackRow{R"({"type":"graph","operations":[{"op":"create_node","kind":"action","id":"a","name":"n"},{"op":"update_node","id":"a","fields":{}}]})", ""},
        // http
        CallbackRow{R"({"type":"http","url":"http://x","method":"get","headers":{"A":"b"},"body_template":"{value}","timeout_seconds":120})", ""},
        CallbackRow{R"({"type":"http"})", "Field 'on_response.callback.url' is required and must be a string"},
        CallbackRow{R"({"type":"http","url":"u","method":5})", "Field 'on_response.callback.method' must be a string, got number"},
        CallbackRow{R"({"type":"http","url":"u","method":"fetch"})", "Field 'on_response.callback.method' must be one of: GET, POST, PUT, PATCH, DELETE (got 'FETCH')"},
        CallbackRow{R"({"type":"http","url":"u","headers":"x"})", "Field 'on_response.callback.headers' must be an object, got string"},
        CallbackRow{R"({"type":"http","url":"u","headers":{"A":"b","X-Id":1}})", "Field 'on_response.callback.headers.X-Id' must be a string, got number"},
        CallbackRow{R"({"type":"http","url":"u","body_template":{}})", "Field 'on_response.callback.body_template' must be a string, got object"},
        CallbackRow{R"({"type":"http","url":"u","timeout_seconds":121})", "Field 'on_response.callback.timeout_seconds' must be less than or equal to 120"},
        CallbackRow{R"({"type":"http","url":"u","timeout_seconds":0})", "Field 'on_response.callback.timeout_seconds' must be a positive integer"},
        // launch
        CallbackRow{R"({"type":"launch"})", "Field 'on_response.callback.target' is required and must be a string"},
        CallbackRow{R"({"type":"launch","target":" \t "})", "Field 'on_response.callback.target' must not be empty"}));

// Checks the two parts of the error separately, where the tables see only the joined display text.
// A caller that uses the index to find the block relies on it being a position in the outer list.
TEST(BlockValidation, FaultCarriesTheTopLevelIndex) {
  // The first block is valid, so the validator has to move on to the second. The fault itself sits
  // in that section's child 0, which makes the outer index 1 and the child index 0 differ, and a
  // mix-up of the two would show.
  auto r = validate_blocks(R"([{"type":"text","content":"a"},{"type":"section","label":"l","children":[{"type":"text"}]}])");
  // Must be an ASSERT: if the blocks passed, the lines below would ask a successful result for its
  // error.
  ASSERT_FALSE(r);
  // The outer position, even though the faulty text block is nested one level down.
  EXPECT_EQ(r.error().index, 1u);
  // The message has no "Block 1: " in front, as to_string() adds that from the index. The section
  // and child positions are part of the message, so they survive without it.
  EXPECT_EQ(r.error().message, "section block 1 child 0: Block type 'text' requires field 'content' which is missing");
}

// Runs each block list twice, once with a data directory and once without. The first run must give
// the expected outcome, and the second must pass, which shows that the missing reference alone
// caused the fault.
TEST(BlockValidation, ContentReferencesAreTestedAgainstTheStoreOnly) {
  // Must outlive the loop below, since the lookups read the store under this directory.
  testing_support::TempDir root;
  // The content is plain text with a png extension. The test needs only that the store accepts it
  // and hands back a URI that can be looked up afterwards.
  auto stored = content::storage::store_bytes(root.path(), "png bytes", "png");
  // Stops the test here if storing failed, because the next line dereferences the result and the
  // cases that should pass depend on the URI.
  ASSERT_TRUE(stored);
  // Taken from the store rather than written out, so the cases don't depend on how the store names
  // its files.
  const std::string good = stored->uri;
  // A file that exists outside the store is never reachable by a reference.
  std::filesystem::create_directories(root / "content");
  // The ".." segments would climb out of the content directory if the reference were joined to a
  // path as it stands. The expected outcome is the ordinary "not found" with the reference quoted
  // unchanged, so it looks the same to the caller as a reference to nothing.
  const std::string escape = "kivo://content/../../etc/passwd";

  // Local to the test because the strings are built at run time from good and escape, so they
  // can't sit in a static table of literals.
  struct Case {
    std::string blocks;
    std::string expected;
  };
  const Case cases[] = {
      {R"([{"type":"image","ref":")" + good + R"("}])", ""},
      {R"([{"type":"image","ref":"kivo://content/abc.png"}])", "Block 0: Content reference 'kivo://content/abc.png' not found"},
      {R"([{"type":"text","content":"a","extra":{"deep":[1,"kivo://content/abc.png"]}}])", "Block 0: Content reference 'kivo://content/abc.png' not found"},
      {R"([{"type":"text","content":"a","kivo://content/abc.png":1}])", ""},
      {R"([{"type":"text","content":"kivo://content"}])", ""},
      {R"([{"type":"file","ref":")" + escape + R"(","filename":"passwd"}])", "Block 0: Content reference '" + escape + "' not found"},
      {R"([{"type":"file","ref":"kivo:///etc/passwd","filename":"x"},{"type":"text","content":")" + good + R"("}])", ""},
      {R"([{"type":"section","label":"kivo://content/top.png","children":[{"type":"image","ref":"kivo://content/abc.png"}]}])",
       "Block 0: section block 0 child 0: Content reference 'kivo://content/abc.png' not found"},
      {R"([{"type":"section","label":"kivo://content/top.png","children":[{"type":"image","ref":")" + good + R"("}]}])",
       "Block 0: Content reference 'kivo://content/top.png' not found"},
  };
  // Uses EXPECT inside, so a failing case doesn't hide the ones after it.
  for (const Case& c : cases) {
    // The result is either a pass or the first fault found, so a list with two bad references,
    // like the second-last case, still gives one message.
    auto r = validate_blocks_with_data_dir(c.blocks, root.path());
    // The JSON is streamed into the failure text because the cases share this line and could not
    // be told apart by its number.
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.expected) << c.blocks;
    // This also guards the cases themselves: each must be well formed and have its required
    // fields, or the fault above could come from something other than the reference.
    EXPECT_TRUE(validate_blocks(c.blocks)) << "without a data directory nothing is tested: " << c.blocks;
  }
}

// The counterpart of the fault rows in BlockRules. A type the validator doesn't know passes as
// well, as the chart row shows, so this test can't prove that a type's rules exist. It proves that
// complete blocks are not refused. A new type needs an entry here and a fault row for each
// required field.
TEST(BlockValidation, EveryTableTypeWithItsRequiredFieldsPasses) {
  // One raw string holds the whole list, and its line breaks are plain JSON whitespace. Typed
  // optional fields are filled in too, so their accepting side is covered: a step of 0.5, a
  // longitude of -2, a false collapsed. References are just "r" because no store is involved.
  const char* blocks = R"([
    {"type":"text","content":"a"},{"type":"code","content":"a"},{"type":"terminal","content":"a"},
    {"type":"file","ref":"r","filename":"f"},{"type":"data","rows":[["a"]],"headers":["h"]},{"type":"diff","before":"a","after":"b"},
    {"type":"image","ref":"r"},{"type":"video","ref":"r"},{"type":"audio","ref":"r"},{"type":"alert","message":"m"},
    {"type":"warning","message":"m"},{"type":"confirmation","message":"m"},{"type":"choice","question":"q","options":["a"],"default_option":0},
    {"type":"multi_choice","question":"q","options":["a"],"default_options":[0]},{"type":"toggle","question":"q","default_value":true},
    {"type":"numeric","question":"q","min":0,"max":10,"step":0.5},{"type":"freeform","question":"q"},{"type":"person","name":"n"},
    {"type":"ranking","question":"q","items":["a"]},{"type":"snippet","path":"p","content":"c","start_line":1,"end_line":2},
    {"type":"excerpt","content":"c","source":"s"},{"type":"urgency","level":"high"},
    {"type":"section","label":"l","children":[{"type":"text","content":"a"}],"collapsible":true,"collapsed":false},
    {"type":"location","lat":1.5,"lng":-2},{"type":"datetime","iso":"2026-01-01"},{"type":"timeline","events":[{"timestamp":"t","label":"l"}]},
    {"type":"progress","value":3,"max":10},{"type":"url","href":"h"},{"type":"file_path","path":"p"},
    {"type":"graph_node","node_type":"action","node_id":"a"},{"type":"expiration","expires_at":"t"},
    {"type":"before_after","before":"a","after":"b"},{"type":"side_by_side","left":"a","right":"b"}])";
  auto r = validate_blocks(blocks);
  // gtest evaluates the streamed part only when the check fails, so error() isn't called on a
  // passing result. The text names the block by its position from 0: a fault in Block 12 would be
  // the choice block.
  EXPECT_TRUE(r) << r.error().to_string();
}

}  // namespace
}  // namespace kivo::moves::validation
