/*
 * Drives MoveStore against scripted answers from glue_fake and compares the store's whole state,
 * written as one short text. Moves are named by single letters: start() scripts the two list
 * reads, loads the store and fills the spotlight, then an operation runs and state() gives the
 * text to compare. The fake's scripts and call log do not belong to a store, so they are reset
 * before each case. An answer has to be scripted before the store call that reads it.
 */
#include <gtest/gtest.h>

#include <glue_fake.hpp>
#include <nlohmann/json.hpp>

#include "Services/Moves/MoveStore.h"

namespace kivo {
namespace {

using nlohmann::json;

// A move named by one letter: its id is the letter in capitals; a small letter is a made move.
json record(char letter, std::string createdAt = "2025-01-01T00:00:00Z", std::optional<std::string> madeAt = {}) {
  // Letter case sets the status alone: 's' and 'S' share the id "S", so a case can offer the same
  // move as made or as pending.
  json r = {{"id", std::string(1, static_cast<char>(std::toupper(letter)))},
            {"title", "t"},
            {"lede", ""},
            {"context", ""},
            {"blocks", "[]"},
            {"status", std::islower(letter) ? "made" : "pending"},
            {"created_at", createdAt},
            {"revision", "rev"}};
  if (madeAt) r["made_at"] = *madeAt;
  return r;
}

// The records share one creation time, so the store's sort sees only ties and the letters keep
// their order through a load.
json records(std::string_view letters) {
  json list = json::array();
  for (char c : letters) list.push_back(record(c));
  return list;
}

// Goes through JSON text and the decoder, as a scripted answer does, so the Move also carries the
// revision "rev". The result is dereferenced unchecked: the record must decode.
Move moveOf(char letter) {
  auto r = GlueService::decodeRecord<GlueService::GlueMove>(record(letter).dump());
  return Move::from(*r);
}

// No separator is needed because the ids here are one character long.
std::string ids(const std::vector<Move>& moves) {
  std::string out;
  for (const Move& m : moves) out += m.id;
  return out;
}

// "queue|spotlight|answered", e.g. "AB|s|C".
std::string state(const MoveStore& store) {
  // Prints ids, which are capitals whatever the status, so a made spotlight given as 's' shows up
  // here as S. An empty store gives "||".
  return ids(store.inboundMoves()) + "|" + (store.spotlightMove() ? store.spotlightMove()->id : "") + "|" +
         ids(store.resolvedMoves());
}

// One type text serves the created, resolved and deleted handlers alike, since the test picks the
// handler by calling it. It cannot be left out: a created event without a type is treated as
// unreadable and reloads the lists.
std::string event(const std::string& id) { return json{{"type", "move"}, {"data", {{"move_id", id}}}}.dump(); }

struct StoreTest : testing::Test {
  void SetUp() override { glue_fake::reset(); }

  // Loads the queue and the answered list from the stand-in, then puts the spotlight in place.
  void start(MoveStore& store, std::string_view start) {
    // In "AB|S|C" the bars are at 2 and 4: the queue is "AB", the spotlight the letter at 3, the
    // answered list what follows position 4.
    auto bar = start.find('|'), bar2 = start.rfind('|');
    glue_fake::script("glue_get_pending_moves", {.text = records(start.substr(0, bar)).dump()});
    glue_fake::script("glue_get_moves", {.text = records(start.substr(bar2 + 1)).dump()});
    store.load();
    if (bar2 > bar + 1) store.viewMove(moveOf(start[bar + 1]));
    // These two calls are the load's reads; viewMove must add none. The count also requires a
    // freshly reset call log.
    ASSERT_EQ(glue_fake::calls().size(), 2u);
  }
};

TEST_F(StoreTest, OperationsOnQueueSpotlightAndAnswered) {
  struct Case {
    std::string start;
    std::string op;
    std::string end;
  };
  // Creating a move that is already queued adds no second entry, but the spotlight is no bar: S
  // may stand in both places. Resolving or deleting S takes it out of the queue and the spotlight
  // together.
  const Case cases[] = {
      {"AB||", "created C", "ABC||"},
      {"ABC||", "created C", "ABC||"},
      {"A|S|", "created S", "AS|S|"},
      {"AB||", "created gone", "AB||"},
      {"AS|S|", "resolved S", "A||"},
      {"A|S|X", "resolved S", "A||X"},
      {"A|S|X", "resolved bad", "A|S|X"},
      {"A|S|AX", "deleted A", "|S|X"},
      {"A|S|X", "deleted S", "A||X"},
      {"A|S|X", "deleted bad", "A|S|X"},
      {"ABC|S|", "next", "BCS|A|"},
      {"BCS|A|", "previous", "ABC|S|"},
      {"ABC||", "next", "BC|A|"},
      {"ABC||", "previous", "AB|C|"},
      {"|S|", "next", "|S|"},
      {"|S|", "previous", "|S|"},
      {"A|s|", "next", "S|A|"},
      {"ABC|S|", "select B", "SAC|B|"},
      {"ABC|S|", "select A", "SBC|A|"},
      {"ABC|S|", "select X", "ABC|S|"},
      {"A|S|", "dismiss", "SA||"},
      {"A|s|", "dismiss", "A||"},
      {"A|S|S", "dismiss", "A||S"},
      {"A||", "dismiss", "A||"},
      {"AX|S|", "view X", "SAX|X|"},
      {"A|S|", "view S", "A|S|"},
      {"A|s|", "view X", "A|X|"},
      {"A||B", "clear", "A||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " " + c.op);
    glue_fake::reset();
    MoveStore store;
    start(store, c.start);
    // For an operation without a space, find gives npos and npos + 1 wraps to 0, so arg is the
    // whole word. Those branches do not read it.
    const std::string arg = c.op.substr(c.op.find(' ') + 1);
    // Copies taken before the operation, so that a changed list can be told from an unchanged one
    // afterwards.
    const std::string inbound = ids(store.inboundMoves()), resolved = ids(store.resolvedMoves());
    const std::uint64_t inboundRevision = store.inboundRevision(), resolvedRevision = store.resolvedRevision();
    if (c.op.starts_with("created")) {
      // The created handler reads the move from the core by its id. "gone" makes that read fail,
      // and the queue must then stay as it was.
      glue_fake::script("glue_get_move", {.text = arg == "gone" ? std::nullopt : std::optional(record(arg[0]).dump())});
      store.handleMoveCreated(event(arg));
    } else if (c.op.starts_with("resolved")) {
      // Resolving only removes: "A|S|X" ends as "A||X", with S not added to the answered list. The
      // bad event is valid JSON without an id and changes nothing.
      store.handleMoveResolved(arg == "bad" ? R"({"type":"x","data":{}})" : event(arg));
    } else if (c.op.starts_with("deleted")) {
      // Deleting also reaches the answered list: "A|S|AX" loses both A entries and ends as "|S|X".
      store.handleMoveDeleted(arg == "bad" ? "not json" : event(arg));
    } else if (c.op == "next") {
      // The queue's front takes the spotlight and the old spotlight goes to the back: "ABC|S|"
      // becomes "BCS|A|". cyclePrevious is the mirror image, so the two undo each other. With an
      // empty queue the spotlight stays.
      store.cycleNext();
    } else if (c.op == "previous") {
      store.cyclePrevious();
    } else if (c.op.starts_with("select")) {
      // The chosen move leaves the queue and the old spotlight goes to the front, not to its
      // former place: selecting B in "ABC|S|" gives "SAC|B|". A move that is not queued is
      // ignored.
      store.selectMove(moveOf(arg[0]));
    } else if (c.op.starts_with("view")) {
      // Unlike selecting, viewing accepts a move from outside the queue and leaves a queued one
      // where it is: "AX|S|" becomes "SAX|X|".
      store.viewMove(moveOf(arg[0]));
    } else if (c.op == "dismiss") {
      // A spotlight returns to the queue only if it is pending and not in the answered list, so
      // "A|S|S" ends as "A||S".
      store.dismissMove();
    } else if (c.op == "clear") {
      store.clearResolved();
    }
    EXPECT_EQ(state(store), c.end);
    EXPECT_EQ(glue_fake::calls_of("glue_get_pending_moves").size(), 1u);  // none of these reloads
    // A list that changed has a new revision; looking at a move leaves the lists' revisions alone.
    if (ids(store.inboundMoves()) != inbound) {
      EXPECT_NE(store.inboundRevision(), inboundRevision);
    }
    if (ids(store.resolvedMoves()) != resolved) {
      EXPECT_NE(store.resolvedRevision(), resolvedRevision);
    }
    if (c.op.starts_with("view")) {
      // Checked in both directions: viewing X in "AX|S|" queues S and must change the revision,
      // while viewing S in "A|S|" must not.
      EXPECT_EQ(store.inboundRevision() == inboundRevision, ids(store.inboundMoves()) == inbound);
      EXPECT_EQ(store.resolvedRevision(), resolvedRevision);
    }
  }
}

TEST_F(StoreTest, ACreatedEventThatDoesNotReadReloads) {
  // The last payload does carry an id, but without a type it still counts as unreadable.
  for (std::optional<std::string> payload : {std::optional<std::string>{}, std::optional<std::string>{"not json"},
                                             std::optional<std::string>{R"({"type":"move_created","data":null})"},
                                             std::optional<std::string>{R"({"type":"move_created","data":{}})"},
                                             std::optional<std::string>{R"({"type":"move_created","data":{"move_id":null}})"},
                                             std::optional<std::string>{R"({"data":{"move_id":"A"}})"}}) {
    glue_fake::reset();
    MoveStore store;
    glue_fake::script("glue_get_pending_moves", {.text = records("AB").dump()});
    glue_fake::script("glue_get_moves", {.text = "[]"});
    store.handleMoveCreated(payload);
    EXPECT_EQ(state(store), "AB||") << payload.value_or("(none)");
    // The full reload replaces the single read; it does not follow a failed one.
    EXPECT_TRUE(glue_fake::calls_of("glue_get_move").empty());
  }
}

TEST_F(StoreTest, ALoadSortsByCreationAndAnswerTimeKeepingTheCoresOrderForTies) {
  // C and D are the same instant in two spellings, so they tie and keep their listed order.
  // Compared as text, D would come first, because '.' sorts before 'Z'.
  json pending = json::array({record('C', "2025-01-03T00:00:00Z"), record('A', "2025-01-01T00:00:00Z"),
                              record('D', "2025-01-03T00:00:00.000+00:00"), record('B', "2025-01-02T00:00:00Z")});
  // y has no answer time, so its creation time, 1 February, stands in. It precedes z (3 February)
  // and x (5 February), hence "YZX".
  json made = json::array({record('x', "2025-01-01T00:00:00Z", "2025-02-05T00:00:00Z"), record('y', "2025-02-01T00:00:00Z"),
                           record('z', "2025-01-01T00:00:00Z", "2025-02-03T00:00:00Z")});
  glue_fake::script("glue_get_pending_moves", {.text = pending.dump()});
  glue_fake::script("glue_get_moves", {.text = made.dump()});
  MoveStore store;
  store.load();
  EXPECT_EQ(state(store), "ABCD||YZX");
  EXPECT_EQ(glue_fake::calls_of("glue_get_moves")[0].args[0], "made");
  // A failing read empties its list.
  glue_fake::script("glue_get_pending_moves", {.text = std::nullopt, .error = "boom"});
  // Valid JSON whose element is not a record counts as a failed read too.
  glue_fake::script("glue_get_moves", {.text = "[1]"});
  testing::internal::CaptureStdout();
  store.load();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(state(store), "||");
}

TEST_F(StoreTest, MakeItSo) {
  MoveStore store;
  store.makeItSo(R"({"q":"yes"})");
  EXPECT_TRUE(glue_fake::calls_of("glue_make_move").empty());  // no spotlight, no call

  start(store, "A|S|");
  glue_fake::script("glue_make_move", {.code = 3, .error = "refused"});
  store.makeItSo(R"({"q":"yes"})");
  // The user sees the fixed text; the core's "refused" is not passed on.
  EXPECT_EQ(store.error(), kMoveSaveFailed);
  EXPECT_TRUE(store.showError());
  EXPECT_EQ(state(store), "A|S|");
  // Setting true leaves the standing error alone, while setting false drops the error itself, so
  // flag and text go together.
  store.setShowError(true);
  EXPECT_TRUE(store.showError());
  store.setShowError(false);
  EXPECT_FALSE(store.error().has_value());
  auto call = glue_fake::calls_of("glue_make_move").at(0);
  // The answer text is passed on unchanged, and the last argument is the revision the spotlight
  // was loaded with.
  EXPECT_EQ(call.args, (std::vector<std::optional<std::string>>{"S", "user", "made", R"({"q":"yes"})", "rev"}));

  // Success: the answered entry is the core's record read again.
  json answered = record('s', "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z");
  answered["made_by"] = "user";
  answered["response"] = R"({"q":"yes"})";
  glue_fake::script("glue_get_move", {.text = answered.dump()});
  std::uint64_t revision = store.resolvedRevision();
  store.makeItSo(R"({"q":"yes"})");
  EXPECT_EQ(state(store), "A||S");
  EXPECT_NE(store.resolvedRevision(), revision);
  // The reference points into the store's list, so it is read before the next answer appends to
  // that list and may move its elements.
  const Move& made = store.resolvedMoves().back();
  EXPECT_EQ(made.status, MoveStatus::made);
  EXPECT_EQ(made.response, (std::map<std::string, std::string>{{"q", "yes"}}));

  // When the record cannot be read again, the spotlight is recorded as made now by the user.
  store.viewMove(moveOf('T'));
  const auto before = moveClockNow();
  revision = store.resolvedRevision();
  // No record is scripted for reading T back, which forces the store to build the answered entry
  // itself.
  store.makeItSo(R"({"q":"no"})");
  EXPECT_EQ(state(store), "A||ST");
  EXPECT_NE(store.resolvedRevision(), revision);
  const Move& fallback = store.resolvedMoves().back();
  EXPECT_EQ(fallback.status, MoveStatus::made);
  EXPECT_EQ(fallback.madeBy, "user");
  EXPECT_GE(fallback.madeAt.value(), before);
  EXPECT_EQ(fallback.response, (std::map<std::string, std::string>{{"q", "no"}}));
  // The return rule: an answered move viewed again never goes back to the queue.
  store.viewMove(fallback);
  store.dismissMove();
  EXPECT_EQ(state(store), "A||ST");
}

TEST_F(StoreTest, PendingCountCountsEachWaitingIdOnce) {
  struct Case {
    std::string start;
    size_t count;
  };
  // "AS|S|" counts S once, giving 2. A made spotlight does not count, nor does one already
  // answered, so "AB|s|" and "AB|S|S" give 2 as well.
  for (const Case& c : {Case{"AB|S|", 3}, Case{"AS|S|", 2}, Case{"AB|s|", 2}, Case{"AB|S|S", 2}, Case{"||", 0}, Case{"|S|", 1}}) {
    glue_fake::reset();
    MoveStore store;
    start(store, c.start);
    EXPECT_EQ(store.pendingCount(), c.count) << c.start;
    // Idle means an empty queue and no spotlight, which is what a leading "||" says.
    EXPECT_EQ(store.isIdle(), c.start.starts_with("||")) << c.start;
  }
}

TEST_F(StoreTest, ExecuteCallbackGivesTheMessageOrTheFailure) {
  struct Case {
    std::optional<std::string> text;  // the core's answer; none: the call failed
    std::optional<std::string> error;
    std::optional<std::string> message;  // on success
    std::optional<std::string> failure;  // the error shown
  };
  // An answer with success false is a failure even though the call went through. A leading bridge
  // function name is cut off, unless nothing would remain: the last case keeps the whole text so
  // that the error is not blank.
  for (const Case& c : {Case{R"({"success":true,"message":"Sent"})", {}, "Sent", {}},
                        Case{R"({"success":true})", {}, {}, {}},
                        Case{R"({"success":false,"message":"Webhook refused: 403"})", {}, {}, "Webhook refused: 403"},
                        Case{R"({"success":false})", {}, {}, "unknown error"},
                        Case{std::nullopt, "Callback failed: 500", {}, "Callback failed: 500"},
                        // The card's line names what went wrong, never the bridge function.
                        Case{std::nullopt, "glue_execute_block_callback failed: Compose callback failed at step 1 (http): boom", {},
                             "Compose callback failed at step 1 (http): boom"},
                        Case{std::nullopt, "glue_execute_block_callback failed: Move 'M' changed since it was shown", {},
                             "Move 'M' changed since it was shown"},
                        Case{std::nullopt, "glue_execute_block_callback: value is null or invalid", {}, "value is null or invalid"},
                        Case{std::nullopt, "glue_execute_block_callback failed: ", {}, "glue_execute_block_callback failed: "}}) {
    SCOPED_TRACE(c.text.value_or("null"));
    glue_fake::reset();
    glue_fake::script("glue_execute_block_callback", {.text = c.text, .error = c.error});
    auto result = MoveStore::executeCallback("b1", "yes", "M", "rev");
    if (c.failure) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message, *c.failure);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.message);
    }
    auto call = glue_fake::calls_of("glue_execute_block_callback").at(0);
    // The core takes the move id first, while executeCallback takes the block id first. All are
    // strings, so a swap would still compile.
    EXPECT_EQ(call.args, (std::vector<std::optional<std::string>>{"M", "b1", "yes", "rev"}));
  }
}

}  // namespace
}  // namespace kivo
