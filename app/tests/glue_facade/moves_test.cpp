// Move records and calls against scripted answers: how a move reads, what each call sends, which
// calls print, and the block callback's failures returned as values.
#include <functional>

#include "Services/Glue/Core/Moves.h"
#include "facade_support.hpp"

namespace {

using namespace kivo::GlueService;
using facade_test::FacadeTest;
using Lines = std::vector<std::string>;
using Args = std::vector<std::optional<std::string>>;

// A valid pending move whose optional members are null. blocks is a JSON string that itself holds
// JSON text, hence the escaped quotes; a real list in its place is refused.
const std::string kMove =
    R"({"id":"m1","agent_id":null,"title":"T","lede":"L","context":"C","blocks":"[{\"type\":\"text\"}]",)"
    R"("status":"pending","created_at":"2026-12-17T10:00:00Z","made_by":null,"made_at":null,"response":null,"revision":"ab12"})";

// Returns kMove with one member changed. An empty value removes the key; anything else is parsed
// as JSON, so a string must bring its own quotes: R"("made")" sets the text made, while "null"
// sets a null and does not remove the key.
std::string moveWith(const std::string& key, const std::string& value) {
  auto j = nlohmann::ordered_json::parse(kMove);
  if (value.empty())
    j.erase(key);
  else
    j[key] = nlohmann::ordered_json::parse(value);
  return j.dump();
}

// Flattens a move into one line so that a table row can state the whole outcome. The first word is
// the stored status and the second is what isPending() makes of it, then come agent_id, made_by,
// made_at and response, with "nil" for none. kMove gives "pending pending nil,nil,nil,nil", and a
// text that does not decode gives "error".
std::string showMove(const std::string& json) {
  auto m = decodeRecord<GlueMove>(json);
  if (!m) return "error";
  auto opt = [](const std::optional<std::string>& v) { return v ? *v : std::string("nil"); };
  return m->status + (m->isPending() ? " pending " : " settled ") + opt(m->agent_id) + "," + opt(m->made_by) + "," +
         opt(m->made_at) + "," + opt(m->response);
}

TEST(MoveRecords, DecodeAsTheirKeysSay) {
  // Removes several keys at once. nlohmann::json sorts its keys, so this text also has them in
  // another order than kMove, which must not matter to the decoder.
  auto without = [](std::initializer_list<const char*> keys) {
    auto j = nlohmann::json::parse(kMove);
    for (auto k : keys) j.erase(k);
    return j.dump();
  };
  struct Case {
    std::string name;
    std::string json;
    std::string want;
  };
  // Only the exact status "pending" counts as pending: a capital, a trailing space or an empty
  // text reads as settled, and an unknown status is kept as it came. A filled made_by does not
  // settle a move whose status is still pending. The text inside blocks is not parsed while
  // decoding, so a broken one still reads.
  const Case cases[] = {
      {"nulls", kMove, "pending pending nil,nil,nil,nil"},
      {"missing optionals", without({"agent_id", "made_by", "made_at", "response", "revision"}),
       "pending pending nil,nil,nil,nil"},
      {"made", moveWith("status", R"("made")"), "made settled nil,nil,nil,nil"},
      {"held", moveWith("status", R"("held")"), "held settled nil,nil,nil,nil"},
      {"deferred", moveWith("status", R"("deferred")"), "deferred settled nil,nil,nil,nil"},
      {"capital", moveWith("status", R"("Pending")"), "Pending settled nil,nil,nil,nil"},
      {"spaced", moveWith("status", R"("pending ")"), "pending  settled nil,nil,nil,nil"},
      {"empty status", moveWith("status", R"("")"), " settled nil,nil,nil,nil"},
      {"unknown status", moveWith("status", R"("snoozed")"), "snoozed settled nil,nil,nil,nil"},
      {"answered", moveWith("made_by", R"("user")"), "pending pending nil,user,nil,nil"},
      {"blocks as list", moveWith("blocks", R"([{"type":"text"}])"), "error"},
      {"no context", without({"context"}), "error"},
      {"null lede", moveWith("lede", "null"), "error"},
      {"broken blocks text still reads", moveWith("blocks", R"("[{")"), "pending pending nil,nil,nil,nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(showMove(c.json), c.want) << c.name;

  // A subject needs its type, and the type's case is kept: "ACTION" is not lowered.
  EXPECT_FALSE(decodeRecord<MoveSubject>(R"({"id":"a1"})").has_value());
  EXPECT_EQ(decodeRecord<MoveSubject>(R"({"type":"ACTION","id":"a1"})")->type, "ACTION");
  // success is required while message may be absent, and a result object in the text does not get
  // in the way.
  auto result = decodeRecord<BlockCallbackExecutionResult>(R"({"success":true,"result":{"x":1}})");
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->success);
  EXPECT_FALSE(result->message.has_value());
  EXPECT_FALSE(decodeRecord<BlockCallbackExecutionResult>(R"({"message":"m"})").has_value());
  // Absent optionals are left out when written; what is written reads back the same.
  const auto move = decodeRecord<GlueMove>(moveWith("revision", "null"));
  EXPECT_EQ(move->encode(),
            R"({"id":"m1","title":"T","lede":"L","context":"C","blocks":"[{\"type\":\"text\"}]","status":"pending","created_at":"2026-12-17T10:00:00Z"})");
}

class Moves : public FacadeTest {};

TEST_F(Moves, ReadCallsPrintTheirFunctionAndSubject) {
  // The calls return different types, so run reduces each to whether it succeeded and one table
  // can hold them all. subject is the wording expected in the line printed when decoding fails.
  struct Case {
    std::string function;
    std::string subject;
    std::function<bool()> run;
    std::string good;
    Args args;
  };
  const Case cases[] = {
      {"glue_get_moves", "moves", [] { return getMoves(std::nullopt).has_value(); }, "[" + kMove + "]", {std::nullopt}},
      {"glue_get_pending_moves", "pending moves", [] { return getPendingMoves().has_value(); }, "[" + kMove + "]", {}},
      {"glue_get_move", "move", [] { return getMove("m1").has_value(); }, kMove, {"m1"}},
      {"glue_get_move_subjects", "move subjects", [] { return getMoveSubjects("m1").has_value(); },
       R"([{"type":"ACTION","id":"a1"}])", {"m1"}},
      {"glue_get_moves_about", "moves about", [] { return getMovesAbout("action", "a1").has_value(); }, "[]",
       {"action", "a1"}},
  };
  // Each call is answered three times: with good JSON, with an error, and with JSON that does not
  // fit. The last text is a list holding a move without lede. It is wrong for the lists of moves,
  // wrong for subjects because its element has no type, and wrong for the single move because it
  // is a list.
  for (const Case& c : cases) {
    glue_fake::script(c.function, glue_fake::Answer{c.good, 0, true, std::nullopt});
    EXPECT_TRUE(c.run()) << c.function;
    glue_fake::script(c.function, glue_fake::Answer{std::nullopt, 0, true, c.function + " failed: graph closed"});
    EXPECT_FALSE(c.run()) << c.function;
    glue_fake::script(c.function, glue_fake::Answer{"[" + moveWith("lede", "") + "]", 0, true, std::nullopt});
    EXPECT_FALSE(c.run()) << c.function;
    const Lines lines = take_lines();
    // Two lines for three calls means the successful one printed nothing. This is an ASSERT
    // because the next checks index into the lines.
    ASSERT_EQ(lines.size(), 2u) << c.function;
    // The function's name appears twice: once from the facade's prefix and once from the scripted
    // error text, which is passed on unchanged.
    EXPECT_EQ(lines[0], "[GlueService] " + c.function + " failed: " + c.function + " failed: graph closed");
    EXPECT_TRUE(lines[1].starts_with("[GlueService] Failed to decode " + c.subject + ": ")) << lines[1];
    EXPECT_EQ(glue_fake::calls_of(c.function)[0].args, c.args) << c.function;
  }
  glue_fake::script("glue_get_moves", glue_fake::Answer{"[]", 0, true, std::nullopt});
  EXPECT_TRUE(getMoves("made").has_value());
  // The newest call is the one with a status filter; the earlier ones from the table passed none.
  EXPECT_EQ(glue_fake::calls_of("glue_get_moves").back().args, Args{"made"});
  // No move with the id: nothing, no line.
  auto none = getMove("nobody");
  // The outer value says the call went well, the inner one whether a move was found. No answer and
  // no error is therefore a success that holds nothing, not a failure.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(Moves, AnswersAndDeletesAreSilentAndPassNullForNone) {
  // value_or(false) folds an error and a plain false together, so run gives true only when the
  // call really succeeded.
  struct Case {
    std::function<bool()> run;
    std::string function;
    Args args;
  };
  // The first two rows leave out different optional arguments, so a null passed in the wrong
  // position shows up in the recorded arguments.
  const Case cases[] = {
      {[] { return makeMove("m1", "user", std::nullopt, std::nullopt, "ab12").value_or(false); }, "glue_make_move",
       {"m1", "user", std::nullopt, std::nullopt, "ab12"}},
      {[] { return makeMove("m1", "user", "made", R"({"b1":"yes"})", std::nullopt).value_or(false); }, "glue_make_move",
       {"m1", "user", "made", R"({"b1":"yes"})", std::nullopt}},
      {[] { return deleteMove("m1").value_or(false); }, "glue_delete_move", {"m1"}},
  };
  for (const Case& c : cases) {
    // Clears scripts and recorded calls. Two rows use glue_make_move, so without this the second
    // would count four calls instead of two and compare its arguments with the first row's.
    glue_fake::reset();
    EXPECT_TRUE(c.run());
    // The first run had no script and succeeded by default; this one gets a store error with a
    // text, and the silence checked at the end covers it too.
    glue_fake::script(c.function, glue_fake::Answer{std::nullopt, HV_STORE_ERROR, true, "Move 'm1' not found"});
    EXPECT_FALSE(c.run());
    ASSERT_EQ(glue_fake::calls_of(c.function).size(), 2u);
    EXPECT_EQ(glue_fake::calls_of(c.function)[0].args, c.args);
  }
  EXPECT_EQ(take_lines(), Lines{});
}

TEST_F(Moves, BlockCallbackFailuresAreValuesAndNeverPrint) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> error;
    std::string want;  // "ok:<success>:<message>" or "error:<message>"
  };
  // A callback that ran and reported success false is still a value, with its message; only a
  // missing answer or one that cannot be decoded is an error. A null message and an absent one
  // both read as empty.
  const Case cases[] = {
      {R"({"success":true,"message":null,"result":1})", {}, "ok:1:"},
      {R"({"success":false,"message":"nope"})", {}, "ok:0:nope"},
      {{}, "glue_execute_block_callback failed: Move 'm1' not found",
       "error:glue_execute_block_callback failed: Move 'm1' not found"},
      {{}, {}, "error:unknown error"},
      {R"({"message":"m"})", {}, "error:Failed to decode callback response: "},
  };
  for (const Case& c : cases) {
    // The hook wipes the thread's last error when the call is made. Without it, the row with
    // neither text nor error could report the "not found" message of the row before it and not
    // "unknown error".
    glue_fake::on_call("glue_execute_block_callback", [] { glue_fake::set_last_error(std::nullopt); });
    glue_fake::script("glue_execute_block_callback", glue_fake::Answer{c.text, 0, true, c.error});
    auto r = executeBlockCallback("m1", "b1", "yes", "ab12");
    std::string got;
    if (r) {
      // std::to_string turns the bool into 1 or 0, so the first row gives "ok:1:".
      got = "ok:" + std::to_string(r->success) + ":" + r->message.value_or("");
    } else {
      // Domain and code are the same for each failing row, whether the call failed or its answer
      // did not decode; only the message tells them apart.
      EXPECT_EQ(r.error().domain, "GlueService.MoveCallback");
      EXPECT_EQ(r.error().code, 1);
      got = "error:" + r.error().message;
    }
    // Compared by its start because the decode failure goes on with details that the table does
    // not spell out.
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
  EXPECT_EQ(glue_fake::calls_of("glue_execute_block_callback")[0].args, (Args{"m1", "b1", "yes", "ab12"}));
  EXPECT_EQ(take_lines(), Lines{});
}

}  // namespace
