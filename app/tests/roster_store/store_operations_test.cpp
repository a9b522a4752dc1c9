// The store's changing operations: a success reloads before the caller resumes, a failure reloads
// nothing and hands back its own call's error, refusals ask the core nothing.
#include "agent_store_support.hpp"

namespace {

using namespace store_test;

// What an operation came back with: success, or the error text it carried.
struct Outcome {
  bool ok;
  std::string error;
};
// Waits for the operation and flattens its result, so operations with different value types can
// share one table. An error becomes false with its text.
template <class T>
Outcome outcome(QFuture<Result<T>> future) {
  auto r = awaitFuture(std::move(future));
  if (!r) return {false, r.error().text()};
  // For a bool result the value itself decides: a plain false counts as not done, with empty text.
  // Other types drop this branch at compile time, so their values need no conversion to bool.
  if constexpr (std::is_same_v<T, bool>) return {*r, ""};
  return {true, ""};
}

// Encodes a real AgentLoadout instead of spelling out JSON, so the scripted answer keeps to the
// type's own format.
std::string loadoutJson(std::string id) {
  AgentLoadout l;
  l.id = std::move(id);
  l.agent_id = "a";
  l.name = "Copy";
  l.created_at = l.updated_at = "2025-01-01T00:00:00Z";
  return l.encode().value();
}

// One row of the table. The function name is both the key the answers are scripted under and the
// trace label; run performs the matching store operation.
struct Operation {
  const char* function;
  glue_fake::Answer success;
  glue_fake::Answer failure;
  std::function<Outcome(AgentStore&)> run;
};

// These four helpers follow the ways the scripted functions answer. Failure is a null text, a
// false flag or a non-zero code, each with its error text beside it.
glue_fake::Answer text(std::string t) { return answer(std::move(t)); }
glue_fake::Answer nullWith(std::string error) { return answer(std::nullopt, 0, std::move(error)); }
glue_fake::Answer flag(bool value, std::optional<std::string> error = {}) { return glue_fake::Answer{std::nullopt, 0, value, error}; }
// The flag stays true even for a failing code such as 3, so only the number can tell the store
// that the call failed.
glue_fake::Answer code(int32_t c, std::optional<std::string> error = {}) { return glue_fake::Answer{std::nullopt, c, true, error}; }

TEST_F(StoreTest, EachOperationReloadsOnSuccessAndCarriesItsErrorOnFailure) {
  const AgentDraft draft{"Neo", "kivo://content/n.png", std::nullopt, 1, 0.5, true, "ambrel", std::nullopt};
  const std::string created = agent("n").encode().value();
  // Delete names "zz", which is not in the roster. Agent "a" is the only one seated, and deleting
  // the last seated agent is refused without a call, so the scripted answers would go unused.
  const std::vector<Operation> operations = {
      {"glue_create_agent", text(created), nullWith("worker: create"), [&](AgentStore& s) { return outcome(s.createAgent(draft)); }},
      {"glue_update_agent", text(created), nullWith("worker: update"), [&](AgentStore& s) { return outcome(s.updateAgent("n", draft)); }},
      {"glue_delete_agent", flag(true), flag(false, "worker: delete"), [](AgentStore& s) { return outcome(s.deleteAgent("zz")); }},
      {"glue_accept_agent_pending_fields", code(0), code(3, "worker: accept"),
       [](AgentStore& s) { return outcome(s.acceptPendingUpdate("a", {"name", "accent_color"})); }},
      {"glue_dismiss_agent_pending_update", code(0), code(3, "worker: dismiss"),
       [](AgentStore& s) { return outcome(s.dismissPendingUpdate("a")); }},
      {"glue_set_active_loadout", flag(true), flag(false, "worker: activate"), [](AgentStore& s) { return outcome(s.setActiveLoadout("l1")); }},
      {"glue_create_loadout", text(loadoutJson("l2")), nullWith("worker: create loadout"),
       [](AgentStore& s) { return outcome(s.createLoadout("a", "New")); }},
      {"glue_duplicate_loadout", text(loadoutJson("l3")), nullWith("worker: duplicate"),
       [](AgentStore& s) { return outcome(s.duplicateLoadout("l1", "Copy")); }},
      {"glue_rename_loadout", flag(true), flag(false, "worker: rename"), [](AgentStore& s) { return outcome(s.renameLoadout("l1", "R")); }},
      {"glue_delete_loadout", flag(true), flag(false, "worker: delete loadout"), [](AgentStore& s) { return outcome(s.deleteLoadout("l1")); }},
      {"glue_update_loadout_field", flag(true), flag(false, "worker: field"),
       [](AgentStore& s) { return outcome(s.updateLoadoutField("l1", "temperature", 0.7)); }},
      {"glue_equip_skill", flag(true), flag(false, "worker: equip"), [](AgentStore& s) { return outcome(s.equipSkill("l1", "s1")); }},
      {"glue_unequip_skill", flag(true), flag(false, "worker: unequip"), [](AgentStore& s) { return outcome(s.unequipSkill("l1", "s1")); }},
      {"glue_set_skill_eager", flag(true), flag(false, "worker: eager"), [](AgentStore& s) { return outcome(s.setSkillEager("l1", "s1", true)); }},
      {"glue_reset_agents_to_registry", flag(true), flag(false, "worker: reset"), [](AgentStore& s) { return outcome(s.resetToRegistry()); }},
  };
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.function);
    glue_fake::reset();
    // The store is shared by the whole loop. Going back to one agent here is what makes the two
    // rows seen later proof of this operation's reload.
    loadRoster({agent("a", 1)});
    // Taken after the setup load, so the checks below count only what the operation adds.
    const size_t before = loads();
    // Success: the reload has published before the caller resumes.
    glue_fake::script(op.function, op.success);
    // The roster for the reload has one agent more than the current one, so its arrival can be
    // told from the old rows still standing.
    scriptRoster({agent("a", 1), agent("after")});
    Outcome done = op.run(store);
    EXPECT_TRUE(done.ok) << done.error;
    EXPECT_EQ(loads(), before + 1);
    EXPECT_EQ(store.agents().size(), 2);
    EXPECT_TRUE(store.hasLoaded());
    // Failure: the error of the worker's call, although this thread's slot holds another.
    glue_fake::set_last_error("an error of the GUI thread");
    glue_fake::script(op.function, op.failure);
    Outcome failed = op.run(store);
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, op.failure.error.value());
    // Still one above the starting count: that one belongs to the success, so the failure added no
    // load.
    EXPECT_EQ(loads(), before + 1);
    EXPECT_EQ(store.agents().size(), 2);
    // Matters for the reset to the registry: a busy flag left up after a failure would make later
    // registry operations be refused.
    EXPECT_FALSE(store.isSyncingRegistry());
    glue_fake::set_last_error(std::nullopt);
    take_lines();
  }
}

TEST_F(StoreTest, UnknownAndMistypedFieldsAreRefusedUnasked) {
  loadRoster({agent("a", 1)});
  struct Case {
    const char* field;
    QVariant value;
    // Whether the core is asked at all; when it is, json holds the exact text it must receive.
    bool sent;
    const char* json;
  };
  // The field decides the type, and values are not loosely converted. For temperature the integer
  // 1 goes out as "1.0" and an empty value as "null", while NaN, text and bool are refused. For
  // max_tokens 4096.0 is whole and goes out as "4096", but 1.5 is refused. Names must match
  // exactly, including case.
  const std::vector<Case> cases = {
      {"temperature", 0.7, true, "0.7"},
      {"temperature", 1, true, "1.0"},
      {"temperature", QVariant(), true, "null"},
      {"temperature", std::nan(""), false, ""},
      {"temperature", "0.7", false, ""},
      {"temperature", true, false, ""},
      {"max_tokens", 4096, true, "4096"},
      {"max_tokens", 4096.0, true, "4096"},
      {"max_tokens", 1.5, false, ""},
      {"max_tokens", "4096", false, ""},
      {"reasoning", true, true, "true"},
      {"reasoning", 1, false, ""},
      {"system_prompt", QString("Be \"brief\""), true, R"("Be \"brief\"")"},
      {"system_prompt", 3, false, ""},
      {"name", QString("x"), false, ""},
      {"temperature; DROP TABLE agents", 0.5, false, ""},
      {"Temperature", 0.5, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = " + c.value.toString().toStdString());
    glue_fake::reset();
    scriptRoster({agent("a", 1)});
    // No answer is scripted for the field call, so an accepted case relies on the fake's default
    // answer counting as success. The roster scripted above serves the reload that follows.
    auto r = awaitFuture(store.updateLoadoutField("l1", c.field, c.value));
    auto sent = glue_fake::calls_of("glue_update_loadout_field");
    EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
    EXPECT_EQ(r.has_value() && *r, c.sent);
    // EXPECT_EQ does not stop the test, so the size is checked again before the first call is
    // indexed.
    if (c.sent && sent.size() == 1) {
      EXPECT_EQ(sent[0].args[1], std::string(c.field));
      EXPECT_EQ(sent[0].args[2], std::string(c.json));
    }
  }
  // Pending keys: the five the core applies; anything else, or none, is refused unasked.
  glue_fake::reset();
  // value_or(true) makes an error fail the check: the refusal has to be a plain false. One bad key
  // refuses the whole list, as "name" beside "xp" shows.
  for (const QStringList& fields : {QStringList{}, QStringList{"level"}, QStringList{"name", "xp"}})
    EXPECT_FALSE(awaitFuture(store.acceptPendingUpdate("a", fields)).value_or(true));
  EXPECT_TRUE(glue_fake::calls().empty());
}

}  // namespace
