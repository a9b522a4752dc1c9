// The agent draft: fresh values, loading an agent, what counts as a change, and the rule that decides
// which model id follows the backend and which one is stored.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <map>

#include "Stores/AgentCreationDraft.h"
#include "create_support.hpp"

namespace {

using namespace kivo;
using create_test::agentRecord;
using create_test::FakeCore;

// Checks AgentCreationDraft on its own, with FakeCore standing in for the services that resolve
// pictures and look up model ids. Most tests load an agent record with loadForEditing, edit the
// draft and read back hasChanges, modelIdForSave and the picture getters. The loaded values are
// the baseline that later edits are compared with, and the loaded version id and stored model
// decide how the model id behaves when the backend changes. A draft that has loaded nothing has no
// such baseline and describes a new agent.
TEST(Draft, AFreshDraftIsACreationWithNothingToStore) {
  FakeCore core;
  AgentCreationDraft draft(core.services());
  EXPECT_FALSE(draft.isEditMode());
  EXPECT_EQ(draft.selectedBackend(), "ambrel");
  EXPECT_EQ(draft.level(), 1);
  EXPECT_EQ(draft.xp(), 0);
  EXPECT_EQ(draft.accentColor(), AgentCreationDraft::standardGray());
  EXPECT_FALSE(draft.hasSelectedColor());
  EXPECT_FALSE(draft.hasAvatarImage());
  // With no agent loaded there is nothing to compare with, so even an untouched draft counts as
  // changed. Only an edit can report that it has nothing to save.
  EXPECT_TRUE(draft.hasChanges());
  EXPECT_EQ(draft.modelIdForSave(), std::nullopt);
  EXPECT_FALSE(draft.editingAgentIdValue().isValid());
}

TEST(Draft, LoadingAnAgentTakesItsValuesAndItsPicture) {
  FakeCore core;
  AgentCreationDraft draft(core.services());
  auto fields = agentRecord("a1").fields();
  fields.providerId = QString();
  // A version of blanks and a stored model with spaces around it are loaded together: the id to
  // save still comes out as "custom/m", and the stray spaces do not make the draft look edited.
  fields.modelVersionId = QString("  ");
  fields.storedBackendModel = QString(" custom/m ");
  fields.modelId = "custom/m";
  draft.loadForEditing(AgentConfig(fields));
  EXPECT_EQ(draft.editingAgentId(), QString("a1"));
  EXPECT_EQ(draft.existingAvatarRef(), QString("kivo://content/a1.png"));
  // A blank provider is the local engine, as loaded: no change.
  EXPECT_EQ(draft.selectedBackend(), "ambrel");
  EXPECT_TRUE(draft.hasSelectedColor());
  ASSERT_TRUE(draft.hasAvatarImage());
  EXPECT_EQ(draft.avatarImage().size(), QSize(4, 4));
  EXPECT_FALSE(draft.hasChanges());
  EXPECT_EQ(draft.modelIdForSave(), QString("custom/m"));
}

TEST(Draft, EachEditCountsAsAChangeAndPickingTheSameFileToo) {
  FakeCore core;
  // Texts are compared as typed, not trimmed: the loaded name is "Ada", so "Ada " is already a
  // change. A picked file counts by being picked, without a comparison with the picture the agent
  // has.
  const std::vector<std::pair<const char*, std::function<void(AgentCreationDraft&)>>> edits{
      {"name", [](auto& d) { d.setName("Ada "); }},
      {"backend", [](auto& d) { d.selectBackend("xai"); }},
      {"model", [](auto& d) { d.setModelId("model-a "); }},
      {"colour", [](auto& d) { d.setAccentColor(QColor("#102030")); }},
      {"level", [](auto& d) { d.setLevel(4); }},
      {"xp", [](auto& d) { d.setXp(0.5000001); }},
      {"tint", [](auto& d) { d.setAvatarTintable(false); }},
      {"picked file", [&](auto& d) { d.pickAvatarFile(QUrl::fromLocalFile(core.imageFile)); }},
  };
  for (const auto& [what, edit] : edits) {
    SCOPED_TRACE(what);
    AgentCreationDraft draft(core.services());
    draft.loadForEditing(agentRecord("a1"));
    // Guards the case: a draft that looked changed straight after loading would let every edit
    // below pass without proving anything.
    ASSERT_FALSE(draft.hasChanges());
    edit(draft);
    EXPECT_TRUE(draft.hasChanges());
  }
  // The picture and the colour choice take no part.
  AgentCreationDraft draft(core.services());
  draft.loadForEditing(agentRecord("a1"));
  draft.setHasSelectedColor(false);
  draft.setSelectedAvatar(QUrl(), std::nullopt);
  draft.setSelectedAvatar(QUrl(), QImage());
  EXPECT_TRUE(draft.hasChanges()) << "a picked URL, even an empty one, is a change";
}

// An agent whose picture does not resolve (a catalogue agent whose picture never arrived) shows
// none of the earlier agent's: the placeholder stands in, so it can still be edited and saved.
TEST(Draft, AnAgentWhosePictureDoesNotResolveShowsThePlaceholderAndNoneOfTheEarlierAgent) {
  FakeCore core;
  AgentCreationDraft draft(core.services());
  draft.loadForEditing(agentRecord("a1"));
  ASSERT_TRUE(draft.hasAvatarImage());
  EXPECT_FALSE(draft.avatarIsPlaceholder());
  // QImage shares its pixels and copies them on write, so this copy keeps a1's picture after the
  // draft has gone on to another agent.
  const QImage own = draft.avatarImage();
  for (const char* ref : {"kivo://content/unknown.png", "kivo://content/broken.png", ""}) {
    SCOPED_TRACE(ref);
    auto fields = agentRecord("b2").fields();
    fields.avatarRef = ref;
    // Loads a1 again in each round, so that every bad reference follows an agent with a real
    // picture. Otherwise the second round would start from the placeholder and could not reveal a
    // leftover.
    draft.loadForEditing(agentRecord("a1"));
    draft.loadForEditing(AgentConfig(fields));
    EXPECT_TRUE(draft.hasAvatarImage());
    EXPECT_TRUE(draft.avatarIsPlaceholder());
    EXPECT_NE(draft.avatarImage(), own);
    // The reference is kept as loaded even when no picture comes of it, which lets a save send it
    // back unchanged.
    EXPECT_EQ(draft.existingAvatarRef(), QString(ref));
  }
  draft.pickAvatarFile(QUrl::fromLocalFile(core.imageFile));
  EXPECT_FALSE(draft.avatarIsPlaceholder());
}

TEST(Draft, ClearReturnsEveryValueAndTellsTheViews) {
  FakeCore core;
  AgentCreationDraft draft(core.services());
  draft.loadForEditing(agentRecord("a1"));
  draft.pickAvatarFile(QUrl::fromLocalFile(core.imageFile));
  draft.selectBackend("xai");
  // Attached after the load and the edits, so the count covers clear() alone: one signal for the
  // whole reset, not one per value.
  QSignalSpy changed(&draft, &AgentCreationDraft::changed);
  draft.clear();
  EXPECT_EQ(changed.count(), 1);
  // The defaults to compare with come from a fresh draft, so a new default name, backend, model or
  // colour needs no edit here.
  AgentCreationDraft fresh(core.services());
  EXPECT_FALSE(draft.isEditMode());
  EXPECT_EQ(draft.name(), fresh.name());
  EXPECT_EQ(draft.selectedBackend(), fresh.selectedBackend());
  EXPECT_EQ(draft.modelId(), fresh.modelId());
  EXPECT_EQ(draft.accentColor(), fresh.accentColor());
  EXPECT_EQ(draft.level(), 1);
  EXPECT_FALSE(draft.avatarTintable());
  EXPECT_FALSE(draft.selectedAvatar());
  EXPECT_FALSE(draft.hasAvatarImage());
  EXPECT_FALSE(draft.existingAvatarRef());
  // The editing ids are gone: a model id is stored as typed.
  draft.setModelId(" v1 ");
  EXPECT_EQ(draft.modelIdForSave(), QString("v1"));
}

// The catalogue of FakeCore: version v1 is "api-openai" on openai and "api-xai" on xai, nothing on
// ambrel or anthropic.
struct ModelCase {
  const char* name;
  // Empty for an agent that does not come from the catalogue; its model id then has no version to
  // fall back on.
  std::optional<QString> version;
  std::optional<QString> stored;
  QString backend;  // the agent's backend
  QString modelId;  // as typed
  // Empty means that no model id is stored at all, which differs from storing an empty text.
  std::optional<QString> forSave;
  QString afterXai;  // the model id once xai is selected
};

// The typed id is trimmed and compared with the one expected for the backend: the catalogue's id,
// or the version itself where the backend has no entry. A match saves the version and follows a
// switch: "  api-openai " on openai saves "v1" and becomes "api-xai". Anything else is the user's
// own: " mine " saves "mine" and stays as typed. Blank text is no choice, so it follows the switch
// too.
TEST(Draft, ModelIdRules) {
  const ModelCase cases[] = {
      {"catalogue id stores the version", "v1", {}, "openai", "api-openai", "v1", "api-xai"},
      {"catalogue id with spaces", "v1", {}, "openai", "  api-openai ", "v1", "api-xai"},
      {"own id stored trimmed and kept", "v1", {}, "openai", " mine ", "mine", " mine "},
      {"backend without entry expects the version", "v1", {}, "ambrel", "v1", "v1", "api-xai"},
      {"spaces only: nothing stored, no override", "v1", {}, "openai", "   ", std::nullopt, "api-xai"},
      {"no version, stored model kept", {}, "custom/m", "openai", "custom/m", "custom/m", "custom/m"},
      {"no version, no stored model: own id", {}, {}, "openai", "typed", "typed", "typed"},
      {"nothing at all", {}, {}, "openai", "", std::nullopt, ""},
  };
  FakeCore core;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = agentRecord("a1").fields();
    fields.modelVersionId = c.version;
    fields.storedBackendModel = c.stored;
    fields.providerId = c.backend;
    fields.modelId = c.modelId;
    AgentCreationDraft draft(core.services());
    draft.loadForEditing(AgentConfig(fields));
    // Must be read before the switch below, which may replace the model id this result is worked
    // out from.
    EXPECT_EQ(draft.modelIdForSave(), c.forSave);
    draft.selectBackend("xai");
    EXPECT_EQ(draft.modelId(), c.afterXai);
  }
}

TEST(Draft, SwitchingFromTheCatalogueIdToABackendWithoutOneGivesTheVersion) {
  FakeCore core;
  auto fields = agentRecord("a1").fields();
  fields.modelVersionId = QString("v1");
  fields.providerId = "openai";
  fields.modelId = "api-openai";
  AgentCreationDraft draft(core.services());
  draft.loadForEditing(AgentConfig(fields));
  draft.selectBackend("anthropic");
  EXPECT_EQ(draft.modelId(), "v1");
  // "v1" is what anthropic expects for this agent, not an id of the user's own, so going back
  // replaces it with the openai id.
  draft.selectBackend("openai");
  EXPECT_EQ(draft.modelId(), "api-openai");
  // Changes are found by comparing values, not by remembering edits: backend and model id are both
  // back where they were loaded.
  EXPECT_FALSE(draft.hasChanges());
}

TEST(Draft, SelectingTheSelectedBackendChangesNothingAndAsksNothing) {
  FakeCore core;
  auto fields = agentRecord("a1").fields();
  fields.modelVersionId = QString("v1");
  fields.modelId = "something else";
  AgentCreationDraft draft(core.services());
  draft.loadForEditing(AgentConfig(fields));
  draft.setModelId("api-xai");
  QSignalSpy changed(&draft, &AgentCreationDraft::changed);
  // Set to zero after the load, so that lookups made while loading are not blamed on the
  // reselection.
  core.lookups = 0;
  // Picking the current backend has to stop early: running the follow rule again could overwrite
  // the id just typed.
  draft.selectBackend(draft.selectedBackend());
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(core.lookups, 0);
  EXPECT_EQ(draft.modelId(), "api-xai");
}

TEST(Draft, OnlyAColourOtherThanTheStandardGrayCountsAsChosen) {
  FakeCore core;
  AgentCreationDraft draft(core.services());
  draft.chooseAccentColor(AgentCreationDraft::standardGray());
  EXPECT_FALSE(draft.hasSelectedColor());
  draft.chooseAccentColor(QColor("#336699"));
  EXPECT_TRUE(draft.hasSelectedColor());
  // The flag only goes up here: gray on a fresh draft is no choice, but the same gray picked after
  // a blue keeps the choice made.
  draft.chooseAccentColor(AgentCreationDraft::standardGray());
  EXPECT_TRUE(draft.hasSelectedColor()) << "a choice is never taken back by the well";
}

TEST(Draft, APickedFileThatIsNoImageLeavesNoPicture) {
  FakeCore core;
  AgentCreationDraft draft(core.services());
  draft.pickAvatarFile(QUrl::fromLocalFile(core.textFile));
  // The picked URL is held even though the file gives no image. Whether a file was picked and
  // whether there is a picture to show are separate questions, and only the second satisfies the
  // screen's avatar requirement.
  EXPECT_TRUE(draft.selectedAvatar());
  EXPECT_FALSE(draft.hasAvatarImage());
  draft.pickAvatarFile(QUrl::fromLocalFile(core.imageFile));
  EXPECT_TRUE(draft.hasAvatarImage());
}

}  // namespace
