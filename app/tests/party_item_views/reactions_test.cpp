// Reaction buckets, their tooltips and the names read off the GUI thread; the emoji picker's
// pending action and the first character it takes from the field.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSignalSpy>
#include <atomic>

#include "Party/Messages/Reactions/EmojiPicker.h"
#include "Party/Messages/Reactions/Reactions.h"
#include "event_wait.hpp"
#include "message_builder.hpp"

namespace {

using kivo::GlueService::ReactionRecord;
using item_views_test::partyMessage;

// Builds the test message through partyMessage with fixed content, so two messages differ in
// nothing but their id and their buckets.
kivo::PartyMessage reacted(const QString& id, const QVariantList& buckets) {
  return partyMessage({{"id", id}, {"content", "hi"}, {"reactions", buckets}});
}
QVariantMap bucket(const QString& emoji, int count, bool selected) {
  return {{"emoji", emoji}, {"count", count}, {"viewerSelected", selected}};
}
// Sets the two fields that decide a tooltip and leaves the rest of the record at its defaults.
ReactionRecord record(const std::string& emoji, const std::string& name) {
  ReactionRecord r;
  r.emoji = emoji;
  r.reactorName = name;
  return r;
}

// The key is the message id followed by "|emoji:count:selected" for each bucket, so no buckets
// leave the bare id. The last two cases hold the same buckets swapped and expect different keys:
// order is part of the key.
TEST(ReactionKey, NamesTheMessageAndEveryBucketInOrder) {
  struct Case {
    kivo::PartyMessage message;
    QString key;
  } cases[] = {
      {reacted("m1", {}), "m1"},
      {reacted("m1", {bucket("👍", 2, true), bucket("🎉", 1, false)}), "m1|👍:2:true|🎉:1:false"},
      {reacted("m1", {bucket("🎉", 1, false), bucket("👍", 2, true)}), "m1|🎉:1:false|👍:2:true"},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::reactionTaskKey(c.message), c.key);
}

TEST(ReactionTooltip, NamesOnceInFirstSeenOrderElseTheCount) {
  // Ada's second 👍 record adds nothing, so the text is "Ada, Ben" and not "Ada, Ben, Ada". The 👀
  // record has a blank name, which leaves that emoji without names and sends it to the count text
  // below.
  const auto names = kivo::reactorNamesByEmoji(
      {record("👍", "Ada"), record("👍", "Ben"), record("🎉", "Cy"), record("👍", "Ada"), record("👀", "")});
  EXPECT_EQ(names.value("👍"), "Ada, Ben");
  EXPECT_EQ(names.value("🎉"), "Cy");
  struct Case {
    QString emoji;
    int64_t count;
    QString tooltip;
  } cases[] = {{"👍", 2, "Ada, Ben"}, {"🔥", 1, "1 reactor"}, {"🔥", 3, "3 reactors"}, {"👀", 1, "1 reactor"}};
  // Names win over the count when there are any. 🔥 has no record and 👀 has no usable name, so both
  // show the count, with the singular form at 1.
  for (const Case& c : cases) EXPECT_EQ(kivo::reactionTooltipText(c.emoji, c.count, names), c.tooltip) << c.emoji.toStdString();
  // A single reaction shows no number at all; the "x" text starts at two.
  EXPECT_EQ(kivo::reactionCountText(1), "");
  EXPECT_EQ(kivo::reactionCountText(2), "x2");
}

// The stand-in reader: counts calls; the first call may wait at `gate` and answers `first`, the
// others answer `records`.
struct Reader {
  // Atomic because the loader runs on a worker while the test thread reads the count.
  std::atomic<int> calls = 0;
  std::vector<ReactionRecord> first;
  std::vector<ReactionRecord> records;
  // Null means the first call does not wait. The test that sets it owns the gate, which must live
  // until the waiting call has left.
  kivo_test::Gate* gate = nullptr;
  kivo::ReactionTooltips::Loader previous;

  Reader() {
    // The loader is static and so shared by every ReactionTooltips; setLoader hands back the one
    // it replaces. The lambda keeps a pointer to this Reader, so no read may still be running when
    // the Reader is destroyed.
    previous = kivo::ReactionTooltips::setLoader([this](const std::string&, const std::string&) {
      // The increment returns the old value, so exactly one call sees 0 even if two reads overlap.
      // If `first` is empty, that call answers `records` like the later ones.
      if (calls++ == 0) {
        if (gate) gate->wait();
        if (!first.empty()) return first;
      }
      return records;
    });
  }
  // Puts the earlier loader back so the next test does not call into a destroyed Reader.
  ~Reader() { kivo::ReactionTooltips::setLoader(previous); }
};

TEST(ReactionTooltips, LoadsOncePerKeyAndEmptiesWithoutAConversation) {
  // Declared before the tooltips object, so it is destroyed after it.
  Reader reader;
  reader.records = {record("👍", "Ada"), record("👍", "Ben")};
  kivo::ReactionTooltips tips;
  QSignalSpy finished(&tips, &kivo::ReactionTooltips::readFinished);
  tips.setConversationId(QString("c1"));
  tips.setMessage(reacted("m1", {bucket("👍", 2, false)}));
  // The read ends on another thread, so the text has to be polled. One call in total also shows
  // that setting the conversation without a message started no read.
  ASSERT_TRUE(kivo_test::waitFor([&] { return tips.tooltipText("👍", 2) == "Ada, Ben"; }));
  EXPECT_EQ(reader.calls, 1);

  tips.setMessage(reacted("m1", {bucket("👍", 2, false)}));  // the same buckets: no read
  // The key goes from "m1|👍:2:false" to "m1|👍:2:true", which is enough for a new read though the
  // count is the same.
  tips.setMessage(reacted("m1", {bucket("👍", 2, true)}));   // the viewer joined: read again
  // Waits for the whole read, not its start: the reader must outlive the worker using it.
  ASSERT_TRUE(kivo_test::waitFor([&] { return finished.count() == 2; }));
  EXPECT_EQ(reader.calls, 2);

  // An invalid variant means no conversation: the loaded names are dropped, the text falls back to
  // the count, and no third read starts.
  tips.setConversationId(QVariant());
  EXPECT_EQ(tips.tooltipText("👍", 2), "2 reactors");
  EXPECT_EQ(reader.calls, 2);
}

TEST(ReactionTooltips, ASupersededReadStoresNothing) {
  Reader reader;
  kivo_test::Gate gate;
  reader.gate = &gate;
  reader.first = {record("👍", "Stale")};
  reader.records = {record("👍", "Fresh")};
  kivo::ReactionTooltips tips;
  QSignalSpy stored(&tips, &kivo::ReactionTooltips::namesChanged);
  QSignalSpy finished(&tips, &kivo::ReactionTooltips::readFinished);
  tips.setConversationId(QString("c1"));
  tips.setMessage(reacted("m1", {bucket("👍", 1, false)}));
  // Makes sure the first read is already inside the loader. Without this wait the second read
  // could arrive as call 0 and take the "Stale" answer.
  gate.waitForCaller();
  tips.setMessage(reacted("m1", {bucket("👍", 2, false)}));  // replaces the waiting read
  // The one finished read is the second, since the first is still held at the gate; reads do not
  // queue behind each other.
  ASSERT_TRUE(kivo_test::waitFor([&] { return finished.count() == 1; }));
  gate.open();  // the first read ends last
  ASSERT_TRUE(kivo_test::waitFor([&] { return finished.count() == 2; }));
  EXPECT_EQ(tips.tooltipText("👍", 2), "Fresh");
  // Both reads report readFinished, but namesChanged came once: the late result was dropped
  // instead of replacing "Fresh".
  EXPECT_EQ(stored.count(), 1);
}

TEST(FirstGrapheme, KeepsTheWholeFirstEmoji) {
  struct Case {
    QString text;
    std::optional<QString> first;
  } cases[] = {
      {"👍🏽", "👍🏽"},                                          // skin tone
      {"👩‍💻", "👩‍💻"},                                            // joined parts
      {"❤️", "❤️"},                                              // variation selector
      {" 🎉👍 \n", "🎉"},                                         // two emoji, blanks around
      {"  \n\t", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(kivo::firstGrapheme(c.text), c.first) << c.text.toStdString();
}

TEST(EmojiPicker, OnePickGivesOneToggleToTheLatestAction) {
  kivo::EmojiPickerController picker;
  QQuickItem field;
  field.setProperty("text", "leftover");  // a dynamic property stands for the field's text
  picker.setTextField(&field);
  QStringList first, second;
  // Starting a pick empties the field, so "leftover" cannot be taken for the user's choice.
  picker.beginPicking([&](const QString& e) { first << e; });
  EXPECT_EQ(field.property("text").toString(), "");
  // A new pick replaces the pending action. The first one is dropped without being called.
  picker.beginPicking([&](const QString& e) { second << e; });
  EXPECT_TRUE(picker.pending());
  // The action gets the first whole character, skin tone included, and the second 👍 is ignored.
  // The pick then ends and the field is emptied, so the two later changes find nothing to call.
  picker.handleTextChange("👍🏽👍");
  picker.handleTextChange("");
  picker.handleTextChange("🎉");  // nothing pending any more
  EXPECT_TRUE(first.isEmpty());
  EXPECT_EQ(second, QStringList{"👍🏽"});
  EXPECT_FALSE(picker.pending());
  EXPECT_EQ(field.property("text").toString(), "");
}

TEST(EmojiPicker, WithoutAFieldTheActionWaitsAndNothingOpens) {
  kivo::EmojiPickerController picker;
  QSignalSpy opened(&picker, &kivo::EmojiPickerController::pickerRequested);
  QStringList picked;
  picker.beginPicking([&](const QString& e) { picked << e; });
  EXPECT_EQ(opened.count(), 0);
  // Blank text holds no first character, so it does not use up the pending action; the emoji that
  // follows still reaches it.
  picker.handleTextChange("  ");
  EXPECT_TRUE(picker.pending());
  picker.handleTextChange("🙂");
  EXPECT_EQ(picked, QStringList{"🙂"});
}

TEST(EmojiCatalog, HoldsPictureEmojiOnly) {
  const QStringList all = kivo::presentationEmoji();
  EXPECT_GT(all.size(), 1000);
  EXPECT_TRUE(all.contains("😀"));
  EXPECT_TRUE(all.contains("👍"));
  EXPECT_FALSE(all.contains("A"));
  EXPECT_FALSE(all.contains("🏽"));  // a lone skin tone
  EXPECT_FALSE(all.contains("🇦"));  // a lone regional indicator
}

}  // namespace
