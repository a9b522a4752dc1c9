// Drops on slots and the bench: the seat changes each sends, undo after a failed step, and two
// drops made in quick succession.
#include "roster_support.hpp"

namespace {

using namespace roster_widget_test;

// Fills slots 1 to 6 and leaves x on the bench, so x can only get in by taking someone's place.
std::vector<Seat> sixSeatedAndX() {
  return {{"a1", 1}, {"a2", 2}, {"a3", 3}, {"a4", 4}, {"a5", 5}, {"a6", 6}, {"x", std::nullopt}};
}

TEST_F(RosterWidgetTest, DropTableSendsTheseSeatChanges) {
  struct Case {
    const char* what;
    std::vector<Seat> roster;
    QStringList items;
    // An empty slot sends the drop to dropOnBench instead of dropOnSlot.
    std::optional<int> slot;  // none: the bench
    bool accepted;
    std::vector<std::string> calls;
  };
  // An occupied slot is emptied before the newcomer is seated. In the swap b leaves 2, a moves
  // from 1 to 2, then b takes 1; an agent from the bench has no old slot to give, so its drop ends
  // after two steps. An agent in slot 9 counts towards the six, which is why empty slot 6 is
  // refused there. An unknown agent is refused on a slot, but accepted on the bench with nothing
  // sent.
  const std::vector<Case> cases = {
      {"bench to empty", {{"a", 1}, {"b", 2}, {"x", std::nullopt}}, {"x"}, 3, true, {"x 3"}},
      {"bench to occupied, six seated", sixSeatedAndX(), {"x"}, 2, true, {"a2 -1", "x 2"}},
      {"move to empty", {{"a", 1}, {"b", 2}}, {"a"}, 4, true, {"a 4"}},
      {"swap", {{"a", 1}, {"b", 2}}, {"a"}, 2, true, {"b -1", "a 2", "b 1"}},
      {"own slot", {{"a", 1}, {"b", 2}}, {"a"}, 1, false, {}},
      {"no agent on a slot", {{"a", 1}}, {"nobody"}, 2, false, {}},
      {"several items: the first", {{"a", 1}, {"x", std::nullopt}}, {"x", "a"}, 3, true, {"x 3"}},
      {"no items", {{"a", 1}}, {}, 2, false, {}},
      {"slot 0", {{"x", std::nullopt}}, {"x"}, 0, false, {}},
      {"slot 7", {{"x", std::nullopt}}, {"x"}, 7, false, {}},
      {"full party (a seat out of range), empty slot", {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 9}, {"x", std::nullopt}},
       {"x"}, 6, false, {}},
      {"bench: seated agent", {{"a", 1}, {"b", 2}}, {"b"}, std::nullopt, true, {"b -1"}},
      {"bench: no agent", {{"a", 1}}, {"nobody"}, std::nullopt, true, {}},
      {"bench: no items", {{"a", 1}}, {}, std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    glue_fake::reset();
    loadRoster(agentsIn(c.roster));
    glue_fake::reset();
    RosterDropQueue drops(store);
    // The drop answers at once whether it is taken; the seat changes follow later, so they are
    // compared only after the queue has settled.
    const bool accepted = c.slot ? drops.dropOnSlot(c.items, *c.slot) : drops.dropOnBench(c.items);
    EXPECT_EQ(accepted, c.accepted);
    settleDrops(drops);
    EXPECT_EQ(slotCalls(), c.calls);
    EXPECT_EQ(loads(), 0u) << "seat changes patch rows; nothing reloads";
  }
  take_lines();
}

TEST_F(RosterWidgetTest, AFailedStepUndoesTheStepsMadeInReverse) {
  struct Case {
    const char* what;
    std::vector<Seat> roster;
    QString dragged;
    int slot;
    std::vector<std::string> steps;
    // Runs parallel to steps: undos[i] puts back what steps[i] changed.
    std::vector<std::string> undos;  // what undoes each step
  };
  const std::vector<Case> cases = {
      {"bench to occupied", sixSeatedAndX(), "x", 2, {"a2 -1", "x 2"}, {"a2 2", "x -1"}},
      {"swap", {{"a", 1}, {"b", 2}}, "a", 2, {"b -1", "a 2", "b 1"}, {"b 2", "a 1", "b -1"}},
  };
  for (const Case& c : cases) {
    // Lets each step fail in turn. If the swap fails at its third step, the calls are "b -1", "a
    // 2", "b 1", then "a 1" and "b 2". The order matters: a must leave slot 2 before b can return
    // to it.
    for (size_t failing = 0; failing < c.steps.size(); ++failing) {
      SCOPED_TRACE(std::string(c.what) + ", step " + std::to_string(failing + 1) + " fails");
      glue_fake::reset();
      loadRoster(agentsIn(c.roster));
      const auto before = seats();
      glue_fake::reset();
      // Successes for the steps before the failing one. The undos have no scripted answer and rely
      // on the fake's default being a success.
      for (size_t i = 0; i < failing; ++i) glue_fake::script("glue_set_party_slot", answer(std::nullopt));
      glue_fake::script("glue_set_party_slot", glue_fake::Answer{std::nullopt, 0, false, "refused"});
      RosterDropQueue drops(store);
      ASSERT_TRUE(drops.dropOnSlot({c.dragged}, c.slot));
      settleDrops(drops);
      EXPECT_EQ(seats(), before) << "every seat is back";
      // The steps up to the failing one, then the undos of the ones made, newest first.
      std::vector<std::string> expected(c.steps.begin(), c.steps.begin() + static_cast<long>(failing) + 1);
      // Counts down without letting the unsigned index wrap: failing = 2 visits 1 and 0, failing =
      // 0 visits nothing. The failed step itself needs no undo.
      for (size_t i = failing; i-- > 0;) expected.push_back(c.undos[i]);
      EXPECT_EQ(slotCalls(), expected);
      EXPECT_EQ(loads(), 0u);
    }
  }
  take_lines();
}

TEST_F(RosterWidgetTest, AFailedUndoReloadsTheRoster) {
  loadRoster(agentsIn({{"a", 1}, {"b", 2}}));
  glue_fake::reset();
  // Waits for the reload that the failed undo sets off; without a reload the store would go on
  // showing b on the bench.
  scriptRoster(agentsIn({{"a", 1}, {"b", 2}}));
  glue_fake::script("glue_set_party_slot", answer(std::nullopt));                                   // b leaves
  glue_fake::script("glue_set_party_slot", glue_fake::Answer{std::nullopt, 0, false, "refused"});  // a 2 fails
  glue_fake::script("glue_set_party_slot", glue_fake::Answer{std::nullopt, 0, false, "refused"});  // b 2 fails
  RosterDropQueue drops(store);
  ASSERT_TRUE(drops.dropOnSlot({"a"}, 2));
  settleDrops(drops);
  // The calls end with the failed undo: it is not tried again.
  EXPECT_EQ(slotCalls(), (std::vector<std::string>{"b -1", "a 2", "b 2"}));
  EXPECT_EQ(loads(), 1u) << "the store shows what the core holds";
  EXPECT_EQ(seats(), (std::vector<std::string>{"a 1", "b 2"}));
  take_lines();
}

TEST_F(RosterWidgetTest, QuickDropsRunInOrderOnTheRosterOfTheirTurn) {
  loadRoster(agentsIn({{"a", 1}, {"b", 2}, {"x", std::nullopt}}));
  glue_fake::reset();
  Gate gate;
  glue_fake::on_call("glue_set_party_slot", [&] { gate.wait(); });
  RosterDropQueue drops(store);
  ASSERT_TRUE(drops.dropOnSlot({"x"}, 1));  // a to the bench, x to slot 1
  gate.waitForCaller();
  // A plan made now would swap b with a and seat a in slot 2. The calls expected below show that
  // the plan is made when the drop's turn comes.
  ASSERT_TRUE(drops.dropOnSlot({"b"}, 1));  // made while a still holds slot 1
  // Gives the second drop ample chance to start too early, so that a count of one means it is
  // really waiting.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(slotCalls().size(), 1u) << "the second drop waits for the first";
  gate.open();
  settleDrops(drops);
  // At its turn slot 1 is x's: x moves to b's old slot; a stays on the bench.
  EXPECT_EQ(slotCalls(), (std::vector<std::string>{"a -1", "x 1", "x -1", "b 1", "x 2"}));
  EXPECT_EQ(seats(), (std::vector<std::string>{"a -", "b 1", "x 2"}));
  take_lines();
}

}  // namespace
