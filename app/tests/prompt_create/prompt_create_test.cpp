// The prompt creation form's logic on a temporary data root, and its screen on the overlay layer.
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>
#include <gtest/gtest.h>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Widgets/Roster/Prompts/PromptCreateForm.h"
#include "../roster_library/library_support.hpp"

#include "kivo_plugin_import.hpp"

namespace {

using namespace kivo;

// One form goes through every step, and the order matters: the file written by the first
// successful save is what the second save collides with.
TEST(PromptCreateForm, SavesOnceAndKeepsTheErrorUntilTheNextAttempt) {
  library_test::TempRoots roots;
  PromptCreateForm form;
  int dismissed = 0;
  QObject::connect(&form, &PromptCreateForm::dismissRequested, [&] { ++dismissed; });
  EXPECT_EQ(form.validationMessage(), "Required: Name, Prompt body");
  // With the required fields empty, save writes nothing, and even the prompts folder is not
  // created.
  form.save();
  EXPECT_FALSE(QFile::exists(roots.prompts()));
  form.setName("  My Prompt ");
  form.setDescription("   ");
  form.setPromptBody("\n\nSummarise my day.\n\n");
  EXPECT_TRUE(form.canSave());
  form.save();
  EXPECT_EQ(dismissed, 1);
  // The name is trimmed and gives the file name my-prompt, the blank description leaves no line in
  // the header, and the body loses its outer blank lines but ends in one newline.
  EXPECT_EQ(library_test::read(roots.prompts() + "/my-prompt.prompt.md"),
            "---\nname: \"My Prompt\"\n---\n\nSummarise my day.\n");
  // Differs from the saved name only in case, so it maps to the same file and is refused without a
  // second dismissal.
  form.setName("my prompt");
  form.save();
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(form.validationMessage(), "my-prompt.prompt.md already exists.");
  form.setPromptBody("");  // the error stays while the fields change; Save follows the fields
  EXPECT_EQ(form.validationMessage(), "my-prompt.prompt.md already exists.");
  EXPECT_FALSE(form.canSave());
  EXPECT_FALSE(form.isSaving());
}

TEST(PromptCreateForm, RegisteredAsTheOverlaysView) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  ASSERT_TRUE(registerPromptCreation(&engine));
  EXPECT_NE(OverlayRegistry::shared()->component(OverlayRegistry::promptCreation), nullptr);
}

}  // namespace
