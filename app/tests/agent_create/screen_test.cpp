// The create and edit screen's logic: what is missing, when it can be saved, and the order of the
// save (picked file stored, then the agent created or updated) with its failures.
#include <QPromise>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "Stores/AgentStore.h"
#include "Widgets/Roster/AgentCreate/AgentCreateScreen.h"
#include "create_support.hpp"

namespace {

using namespace kivo;
using create_test::agentRecord;
using create_test::FakeCore;
using create_test::settle;

// Runs AgentCreateScreen on a real draft while the content and agent stores are scripted functions
// that log each call. A test fills the draft, then either reads validationMessage and canSave, or
// starts a save or delete and waits for it with settle. It then compares the log, the drafts sent,
// the dismiss requests and what is left in the draft. The answers in FakeStores are read when a
// call arrives, so a test sets them before it starts the action.
QFuture<bool> answered(bool ok) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(ok);
  promise.finish();
  return promise.future();
}

// The content and agent stores as scripted answers, with a log of what was asked.
struct FakeStores {
  // The functions are listed in the order the aggregate expects: store a file, create, update,
  // delete. They capture this, so the FakeStores object has to outlive the screen that holds them.
  AgentSaveServices services() {
    return {
        [this](const QString& path) -> std::optional<QString> {
          // Once true it stays true, so a single call on the GUI thread is enough to fail the
          // check, whatever later calls do.
          storedOnGuiThread = storedOnGuiThread || std::this_thread::get_id() == gui;
          // Logs the file name alone, because the folder belongs to the test run and would make
          // the expected log vary.
          log.push_back("store " + QFileInfo(path).fileName().toStdString());
          return contentRef;
        },
        [this](const AgentDraft& d) {
          drafts.push_back(d);
          log.push_back("create " + d.name.toStdString() + " " + d.avatarRef.toStdString());
          return answered(ok);
        },
        [this](const QString& id, const AgentDraft& d) {
          drafts.push_back(d);
          log.push_back("update " + id.toStdString() + " " + d.avatarRef.toStdString());
          return answered(ok);
        },
        [this](const QString& id) {
          log.push_back("delete " + id.toStdString());
          return answered(ok);
        },
    };
  }

  // Clearing it scripts a content store that fails.
  std::optional<QString> contentRef = QString("kivo://content/new.png");
  bool ok = true;
  std::vector<std::string> log;
  // Holds create and update calls only, so its positions do not line up with those in the log.
  std::vector<AgentDraft> drafts;
  // Taken while the object is built, which therefore has to happen on the GUI thread.
  std::thread::id gui = std::this_thread::get_id();
  bool storedOnGuiThread = false;
};

// A screen on a draft of its own over the scripted stores.
struct Fakes {
  // The order of these members matters: they are built from top to bottom and destroyed in
  // reverse. The draft uses the core, the screen uses the draft and the stores, and the spy
  // watches the screen.
  FakeCore core;
  FakeStores stores;
  AgentCreationDraft draft{core.services()};
  AgentCreateScreen screen{draft, stores.services()};
  QSignalSpy dismissed{&screen, &AgentCreateScreen::dismissRequested};
};

// Inheriting the fakes lets a test body name draft, screen and stores directly; gtest builds a new
// fixture for each test, so nothing carries over.
class Screen : public ::testing::Test, protected Fakes {};

struct ValidationCase {
  const char* name;
  std::function<void(AgentCreationDraft&, FakeCore&)> set;
  QString message;
  bool canSave;
};

// An empty message does not mean that saving is possible: an edit without a change lacks nothing,
// yet canSave is false. What is missing is named in a fixed order, from Name to Accent Color.
TEST(ScreenRules, WhatIsMissingAndWhetherItCanBeSaved) {
  const auto complete = [](AgentCreationDraft& d, FakeCore& core) {
    d.setName("Ada");
    d.pickAvatarFile(QUrl::fromLocalFile(core.imageFile));
    d.setModelId("m");
    d.chooseAccentColor(QColor("#336699"));
  };
  const ValidationCase cases[] = {
      {"fresh", [](auto&, auto&) {}, "Required: Name, Avatar, Model ID, Accent Color", false},
      {"complete", complete, "", true},
      {"spaces and tabs only name",
       [&](auto& d, auto& c) {
         // Starts from a complete draft and then spoils one value, so the message can name only
         // that one.
         complete(d, c);
         d.setName(" \t ");
       },
       "Required: Name", false},
      {"trailing newline is a name",
       [&](auto& d, auto& c) {
         complete(d, c);
         // Only spaces and tabs are stripped from a name, so a lone newline remains and counts as
         // text.
         d.setName("\n");
       },
       "", true},
      {"a file that is no image",
       [&](auto& d, auto& c) {
         complete(d, c);
         d.pickAvatarFile(QUrl::fromLocalFile(c.textFile));
       },
       "Required: Avatar", false},
      {"spaces only model id",
       [&](auto& d, auto& c) {
         complete(d, c);
         d.setModelId("  ");
       },
       "Required: Model ID", false},
      {"edit without change", [](auto& d, auto&) { d.loadForEditing(agentRecord("a1")); }, "", false},
      {"edit with a change",
       [](auto& d, auto&) {
         d.loadForEditing(agentRecord("a1"));
         d.setLevel(4);
       },
       "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    c.set(f.draft, f.core);
    EXPECT_EQ(f.screen.validationMessage(), c.message);
    EXPECT_EQ(f.screen.canSave(), c.canSave);
  }
}

TEST_F(Screen, ANewAgentStoresThePickedFileThenCreatesAndCloses) {
  draft.setName(" Ada\n\t");
  draft.pickAvatarFile(QUrl::fromLocalFile(core.imageFile));
  draft.setModelId(" m1 ");
  draft.chooseAccentColor(QColor::fromRgbF(0.999f, 0.5f, 0.2f));
  draft.setLevel(7);
  draft.setXp(0.25);
  draft.setAvatarTintable(true);
  draft.selectBackend("openai");

  const auto over = screen.saveAgent();
  // Checked before settle: the flag is already up when saveAgent returns, and it is down again
  // once the save is over.
  EXPECT_TRUE(screen.isSaving());
  settle(over);
  // Trimming " Ada\n\t" drops the leading space and the final tab, then stops at the newline,
  // hence "Ada\n".
  EXPECT_EQ(stores.log, (std::vector<std::string>{"store face.png", "create Ada\n kivo://content/new.png"}));
  EXPECT_FALSE(stores.storedOnGuiThread);
  const AgentDraft& sent = stores.drafts.at(0);
  // Channels are cut off, not rounded: 0.999 * 255 = 254.7 gives FE, 0.5 * 255 = 127.5 gives 7F,
  // and 0.2 * 255 = 51 gives 33.
  EXPECT_EQ(sent.accentColor, QString("#FE7F33"));
  EXPECT_EQ(sent.level, 7);
  EXPECT_EQ(sent.xp, 0.25);
  EXPECT_TRUE(sent.avatarTintable);
  EXPECT_EQ(sent.providerId, "openai");
  EXPECT_EQ(sent.backendModel, QString("m1"));
  EXPECT_FALSE(screen.isSaving());
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_TRUE(draft.name().isEmpty()) << "a saved draft is cleared";
}

TEST(ScreenRules, FailuresStopTheSaveAndKeepTheDraft) {
  struct Case {
    const char* name;
    bool edit;
    bool pick;
    std::optional<QString> contentRef;
    bool storeOk;
    std::vector<std::string> log;
  };
  // Each log ends with the step that failed; without a picture no store is asked at all. The new
  // drafts here choose no accent colour and still reach the stores, so saveAgent does not consult
  // canSave: that is left to its caller.
  const Case cases[] = {
      {"content store fails", false, true, std::nullopt, true, {"store face.png"}},
      {"create fails", false, true, QString("kivo://content/new.png"), false,
       {"store face.png", "create Ada kivo://content/new.png"}},
      {"no picture at all", false, false, std::nullopt, true, {}},
      {"update fails", true, false, std::nullopt, false, {"update a1 kivo://content/a1.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fakes f;
    f.stores.contentRef = c.contentRef;
    f.stores.ok = c.storeOk;
    if (c.edit) {
      f.draft.loadForEditing(agentRecord("a1"));
      f.draft.setLevel(9);
    } else {
      f.draft.setName("Ada");
      f.draft.setModelId("m");
    }
    if (c.pick) f.draft.pickAvatarFile(QUrl::fromLocalFile(f.core.imageFile));
    settle(f.screen.saveAgent());
    EXPECT_EQ(f.stores.log, c.log);
    EXPECT_FALSE(f.screen.isSaving());
    EXPECT_EQ(f.dismissed.count(), 0);
    EXPECT_EQ(f.draft.name(), "Ada");
    EXPECT_EQ(f.draft.isEditMode(), c.edit);
    // The picked file stays selected after a failure, so the user can try again without choosing
    // it anew.
    EXPECT_EQ(f.draft.selectedAvatar().has_value(), c.pick);
  }
}

TEST_F(Screen, AnEditReusesTheStoredPictureAndSendsAnInvalidColourAsPurple) {
  draft.loadForEditing(agentRecord("a1"));
  // A default QColor is invalid and has no channels to write as hex, so the save falls back to a
  // colour name.
  draft.setAccentColor(QColor());
  settle(screen.saveAgent());
  EXPECT_EQ(stores.log, (std::vector<std::string>{"update a1 kivo://content/a1.png"}));
  EXPECT_EQ(stores.drafts.at(0).accentColor, QString("purple"));
  EXPECT_EQ(stores.drafts.at(0).backendModel, QString("model-a"));
}

// A catalogue agent whose picture never arrived: edited (another provider) and saved with its own
// reference, the placeholder standing in for the picture.
TEST_F(Screen, ACatalogueAgentWithoutItsPictureIsEditedAndSaved) {
  auto fields = agentRecord("c3").fields();
  fields.avatarRef = "";
  draft.loadForEditing(AgentConfig(fields));
  draft.selectBackend("xai");
  EXPECT_EQ(screen.validationMessage(), "");
  ASSERT_TRUE(screen.canSave());
  settle(screen.saveAgent());
  // The trailing space is the log's separator followed by an empty reference: the placeholder is
  // neither uploaded nor given a reference of its own.
  EXPECT_EQ(stores.log, (std::vector<std::string>{"update c3 "}));
  EXPECT_EQ(stores.drafts.at(0).providerId, QString("xai"));
}

TEST_F(Screen, DeletingAsksFirstAndARefusalKeepsTheScreen) {
  auto fields = agentRecord("a1").fields();
  fields.name = " Ada ";
  draft.loadForEditing(AgentConfig(fields));
  // The name is shown untrimmed, which is why its own spaces appear in the sentence.
  EXPECT_EQ(screen.deleteMessage(), "Are you sure you want to delete  Ada ? This action cannot be undone.");
  screen.setShowDeleteConfirmation(true);
  stores.ok = false;
  // Closes the confirmation and starts a delete itself, refused here because ok was set to false
  // first.
  screen.confirmDelete();
  EXPECT_FALSE(screen.showDeleteConfirmation());
  settle(screen.deleteAgent());
  EXPECT_EQ(dismissed.count(), 0);
  EXPECT_TRUE(draft.isEditMode());
  stores.ok = true;
  settle(screen.deleteAgent());
  // One entry from confirmDelete, one from the refused deleteAgent and one from the call that
  // succeeded.
  EXPECT_EQ(stores.log, (std::vector<std::string>{"delete a1", "delete a1", "delete a1"}));
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_FALSE(draft.isEditMode());
}

TEST_F(Screen, TheHeadersCloseClearsAndANewAgentStartsFresh) {
  draft.loadForEditing(agentRecord("a1"));
  // With true the draft is left alone, so the agent must have been loaded beforehand; with false
  // the draft is cleared.
  screen.begin(true);
  EXPECT_TRUE(screen.isEditMode()) << "an edit keeps what the shell loaded";
  // Escape closed the edit without the screen's own close: "Add Agent" must not edit a1.
  screen.begin(false);
  EXPECT_FALSE(screen.isEditMode());
  EXPECT_FALSE(draft.hasAvatarImage());
  draft.setName("unsaved");
  screen.close();
  EXPECT_TRUE(draft.name().isEmpty());
  EXPECT_EQ(dismissed.count(), 1);
  EXPECT_TRUE(stores.log.empty());
}

}  // namespace
