// The rows of a pending registry update, the keys each accept sends, and when the card shows or the
// proposal is dismissed without asking.
#include "detail_support.hpp"

namespace detail_test {
namespace {

using agent_detail::PendingFieldChange;

// One proposal and what the review must make of it. In the table the card shows exactly when there
// are rows, and the proposal is dismissed unasked exactly when a text is present but yields no
// row; with no text at all both are false.
struct RowsCase {
  const char* what;
  // Edits a fresh default record; the cases rely on its name "Ada", model id "m-1", accent "blue"
  // and tint off.
  std::function<void(AgentFields&)> agent;
  std::optional<QString> pending;
  QList<PendingFieldChange> rows;
  // Can hold keys while rows is empty: an unchanged value makes no row, but its key is still sent.
  QStringList acceptAll;
  bool showsCard;
  bool autoDismiss;
};

TEST(PendingReview, RowsKeysAndCardFollowTheProposal) {
  const auto none = [](AgentFields&) {};
  // Names are compared trimmed: "  Ada\n" equals "Ada", so there is no row, yet the key "name"
  // stays. A proposed value of only white space is shown as "None". A value of the wrong type
  // voids the whole proposal: level 2.5 beside name "Bea" gives neither rows nor keys. Null values
  // and unknown keys count as absent instead, though here the outcome looks the same. Level and xp
  // never make a row. Accents are compared with letter case, so "Blue" against "blue" is a change.
  const std::vector<RowsCase> cases{
      {"no pending text", none, std::nullopt, {}, {}, false, false},
      {"name differing only by white space", none, R"({"name":"  Ada\n"})", {}, {"name"}, false, true},
      {"blank proposed name", none, R"({"name":"   "})", {{"name", "Name", "Ada", "None", {"name"}}}, {"name"}, true,
       false},
      {"old name shown as stored",
       [](AgentFields& f) { f.name = " Ada "; },
       R"({"name":"Bea"})",
       {{"name", "Name", " Ada ", "Bea", {"name"}}},
       {"name"},
       true,
       false},
      {"only level and xp", none, R"({"level":3,"xp":0.5})", {}, {}, false, true},
      {"not an object", none, "[1,2]", {}, {}, false, true},
      {"not JSON", none, "{name", {}, {}, false, true},
      {"a number under name", none, R"({"name":7})", {}, {}, false, true},
      {"a fractional level", none, R"({"level":2.5,"name":"Bea"})", {}, {}, false, true},
      {"an empty text", none, "", {}, {}, false, true},
      {"null values and unknown keys", none, R"({"name":null,"color":"x"})", {}, {}, false, true},
      {"custom model equal to the stored backend model decides",
       [](AgentFields& f) {
         // " gpt-x " trimmed equals this stored model, so there is no Model row, although the
         // version would change from v1 to v2: a custom model that is not blank is compared in
         // place of the version id. Both keys are still accepted.
         f.storedBackendModel = "gpt-x";
         f.modelVersionId = "v1";
       },
       R"({"custom_model":" gpt-x ","model_version_id":"v2"})",
       {},
       {"custom_model", "model_version_id"},
       false,
       true},
      {"model compared by model id",
       [](AgentFields& f) { f.modelId = "m-1"; },
       R"({"model_version_id":"v9"})",
       {{"model", "Model", "m-1", "v9", {"model_version_id"}}},
       {"model_version_id"},
       true,
       false},
      {"blank model id shows None; a blank custom model still sends its key",
       [](AgentFields& f) { f.modelId = "  "; },
       R"({"custom_model":" ","model_version_id":"v9"})",
       {{"model", "Model", "None", "v9", {"custom_model", "model_version_id"}}},
       {"custom_model", "model_version_id"},
       true,
       false},
      {"accent differing in letter case", none, R"({"accent_color":"Blue"})",
       {{"accent_color", "Accent", "blue", "Blue", {"accent_color"}}}, {"accent_color"}, true, false},
      {"accent for an agent without one",
       [](AgentFields& f) { f.accentColorName.reset(); },
       R"({"accent_color":"red"})",
       {{"accent_color", "Accent", "None", "red", {"accent_color"}}},
       {"accent_color"},
       true,
       false},
      {"tint turned on", none, R"({"avatar_tintable":true})",
       {{"avatar_tintable", "Avatar Tint", "Off", "On", {"avatar_tintable"}}}, {"avatar_tintable"}, true, false},
      {"tint unchanged", none, R"({"avatar_tintable":false})", {}, {"avatar_tintable"}, false, true},
      {"a string under avatar_tintable", none, R"({"avatar_tintable":"yes"})", {}, {}, false, true},
      {"accept all: rows first, then the unchanged present keys", none,
       R"({"accent_color":"blue","avatar_tintable":false,"name":"Bea"})", {{"name", "Name", "Ada", "Bea", {"name"}}},
       {"name", "accent_color", "avatar_tintable"}, true, false},
      {"all four rows in order",
       [](AgentFields& f) { f.avatarTintable = true; },
       R"({"avatar_tintable":false,"accent_color":"red","model_version_id":"v2","name":"Bea","level":9})",
       {{"name", "Name", "Ada", "Bea", {"name"}},
        {"model", "Model", "m-1", "v2", {"model_version_id"}},
        {"accent_color", "Accent", "blue", "red", {"accent_color"}},
        {"avatar_tintable", "Avatar Tint", "On", "Off", {"avatar_tintable"}}},
       {"name", "model_version_id", "accent_color", "avatar_tintable"},
       true,
       false},
  };
  for (const RowsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const AgentConfig agent = agentRecord([&](AgentFields& f) {
      c.agent(f);
      // Set after the case's own edit, so the proposal is always the one from the table.
      f.pendingUpdateJson = c.pending;
    });
    const auto review = agent_detail::reviewPendingUpdate(agent);
    EXPECT_EQ(review.changes, c.rows);
    // The keys of the rows come first, in row order, followed by the present keys that made no
    // row. With "Bea" proposed beside an unchanged accent and tint, that is name, accent_color,
    // avatar_tintable.
    EXPECT_EQ(agent_detail::acceptAllFieldKeys(review.changes, review.payload), c.acceptAll);
    EXPECT_EQ(review.showsCard, c.showsCard);
    EXPECT_EQ(review.autoDismiss, c.autoDismiss);
  }
}

TEST(PendingReview, DecodesEveryKeyAndItsType) {
  const auto p = agent_detail::decodePendingSnapshot(QString(
      R"({"name":"N","model_version_id":"v","level":4,"xp":0.25,"accent_color":"c","avatar_tintable":true,"custom_model":"m"})"));
  ASSERT_TRUE(p);
  // The payload's members do not follow the order of the JSON keys: level and xp stand before the
  // accent, and the custom model is last.
  EXPECT_EQ(*p, (agent_detail::PendingPayload{"N", "v", 4, 0.25, "c", true, "m"}));
  // Level and xp are decoded but have no field key. The order is fixed and not taken from the
  // text: custom_model is last in the JSON but second here.
  EXPECT_EQ(agent_detail::pendingFieldKeys(p),
            (QStringList{"name", "custom_model", "model_version_id", "accent_color", "avatar_tintable"}));
  EXPECT_FALSE(agent_detail::decodePendingSnapshot(std::nullopt));
  // One value of the wrong type makes the whole decode fail; it does not merely leave xp unset.
  EXPECT_FALSE(agent_detail::decodePendingSnapshot(QString(R"({"xp":"high"})")));
}

}  // namespace
}  // namespace detail_test
