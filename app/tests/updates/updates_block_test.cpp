// The Updates block's logic: the build time a build version carries, the progress texts, and the
// moves of the history's and the rollback's state.
#include <QLocale>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <mutex>

#include "Attic/Sections/UpdatesAtticState.h"
#include "event_wait.hpp"

namespace {

using kivo::ReleaseVersion;
using kivo::UpdatesAtticState;

TEST(UpdatesBlock, BuildTimestampFromTheBuildVersion) {
  // 1700000000 seconds after the start of 1970, in UTC; the next date is 1000000000 seconds.
  const QDateTime nov2023(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::UTC);
  const QDateTime sep2001(QDate(2001, 9, 9), QTime(1, 46, 40), Qt::UTC);
  struct Case {
    const char* text;
    std::optional<QDateTime> at;
  };
  // The same moment is accepted in seconds and in milliseconds: 1700000000000 / 1000 = 1700000000.
  // Space around the number is ignored, but a trailing letter is not. 1000000000 is accepted and
  // 999999999 is not, which keeps small build numbers such as 42 from being read as dates. "inf"
  // and "nan" are here because a floating-point parser could take them for numbers.
  for (const Case& c : {Case{"1700000000", nov2023}, Case{"1700000000000", nov2023}, Case{" 1700000000\n", nov2023},
                        Case{"1000000000", sep2001}, Case{"1000000000000", sep2001}, Case{"999999999", std::nullopt},
                        Case{"42", std::nullopt}, Case{"1.2.3", std::nullopt}, Case{"inf", std::nullopt},
                        Case{"nan", std::nullopt}, Case{"-1700000000", std::nullopt}, Case{"", std::nullopt},
                        Case{"1700000000x", std::nullopt}}) {
    EXPECT_EQ(UpdatesAtticState::liveBuildTimestamp(c.text), c.at) << c.text;
  }
  // Fixes the month name and the AM/PM text whatever the machine's language. It changes the
  // default for the rest of the process, not only for this test.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  // "42" carries no time, so the text falls back to the version with a "v" before it.
  EXPECT_EQ(UpdatesAtticState::liveLastUpdatedText("1.4.0", "42"), "v1.4.0");
  EXPECT_EQ(UpdatesAtticState::liveLastUpdatedText("1.4.0", "1700000000"),
            QLocale().toString(nov2023.toLocalTime(), QStringLiteral("MMMM d, yyyy 'at' h:mm AP")));
  const QString text = UpdatesAtticState::liveLastUpdatedText("1.4.0", "1700000000");
  // The text is in local time, and 22:13 UTC on the 14th is already the 15th in zones two or more
  // hours ahead. The prefix stops after the first digit so that it fits both days.
  EXPECT_TRUE(text.startsWith("November 1")) << text.toStdString();
  EXPECT_TRUE(text.contains(", 2023 at ")) << text.toStdString();
}

TEST(UpdatesBlock, ProgressTexts) {
  struct Case {
    double progress;
    const char* text;
  };
  // Each text covers a range of progress, not a single value: 0.5 and 0.6 are both extracting. A
  // value below zero counts as relaunching, not as the start of the download.
  for (const Case c : {Case{0, "Downloading..."}, Case{0.1, "Downloading..."}, Case{0.5, "Extracting..."},
                       Case{0.6, "Extracting..."}, Case{0.7, "Installing..."}, Case{0.8, "Installing..."},
                       Case{1.0, "Relaunching..."}, Case{-0.1, "Relaunching..."}})
    EXPECT_EQ(UpdatesAtticState::progressText(c.progress), c.text) << c.progress;
}

// Channel and date are the same for every release, so the tests tell them apart by id and version
// alone.
ReleaseVersion release(const char* id, const char* version) {
  ReleaseVersion r;
  r.id = id;
  r.version = version;
  r.channel = "stable";
  r.createdAt = QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC);
  return r;
}

TEST(UpdatesBlock, LoadKeepsTheListOnFailureAndMarksTheCurrentVersion) {
  UpdatesAtticState state;
  state.setRunningVersion("1.1", "");
  std::expected<std::vector<ReleaseVersion>, QString> answer = std::vector{release("b", "1.2"), release("a", "1.1")};
  // The service reads `answer` by reference, so assigning a new value later changes what the next
  // load gets. The rollback service stays empty because no rollback is made here.
  state.setServices([&](bool) { return answer; }, {});
  state.loadVersions(false);
  // Loading is marked as soon as the call is made, while the result arrives only as events are
  // processed.
  EXPECT_TRUE(state.property("isLoadingVersions").toBool());
  ASSERT_TRUE(kivo_test::waitFor([&] { return !state.property("isLoadingVersions").toBool(); }));
  EXPECT_TRUE(state.property("hasLoadedVersions").toBool());
  ASSERT_EQ(state.versions().size(), 2);
  // The running version is 1.1, so the first entry, 1.2, is not current and the second one is.
  EXPECT_FALSE(state.versions()[0].toMap()["isCurrent"].toBool());
  EXPECT_TRUE(state.versions()[1].toMap()["isCurrent"].toBool());

  // Changed only after the first load has ended, so no fetch is reading it at that moment.
  answer = std::unexpected(QStringLiteral("Failed to fetch releases (HTTP 500)"));
  state.loadVersions(true);
  EXPECT_EQ(state.property("loadError").toString(), "");
  ASSERT_TRUE(kivo_test::waitFor([&] { return !state.property("isLoadingVersions").toBool(); }));
  EXPECT_EQ(state.property("loadError").toString(), "Failed to fetch releases (HTTP 500)");
  EXPECT_EQ(state.versions().size(), 2) << "the earlier list stays";
}

TEST(UpdatesBlock, OneRollbackAtATimeAndItsError) {
  UpdatesAtticState state;
  std::mutex gate;
  // Locked before the rollback starts, which holds the service at its own lock until the test lets
  // it go. The service therefore has to run on another thread than this one.
  gate.lock();
  int calls = 0;
  state.setServices({}, [&](const ReleaseVersion&, const std::function<void(double)>& progress) -> std::expected<void, QString> {
    ++calls;
    // Reported before the wait, so the test can see 0.1 while the rollback is certainly still
    // running.
    progress(0.1);
    std::lock_guard wait(gate);
    return std::unexpected(QStringLiteral("Invalid update archive"));
  });
  state.setReleases({release("b", "1.2"), release("a", "1.1")});
  state.setProperty("rollbackError", "earlier");
  state.performRollback("a");
  EXPECT_EQ(state.property("rollbackVersionId").toString(), "a");
  EXPECT_EQ(state.property("rollbackError").toString(), "") << "a new rollback clears the old error";
  state.performRollback("b");  // refused while one runs
  ASSERT_TRUE(kivo_test::waitFor([&] { return state.property("rollbackProgress").toDouble() == 0.1; }));
  gate.unlock();
  ASSERT_TRUE(kivo_test::waitFor([&] { return state.property("rollbackError").toString() != ""; }));
  EXPECT_EQ(state.property("rollbackError").toString(), "Invalid update archive");
  // The id is emptied after a failure too, so the state no longer shows a rollback as running.
  EXPECT_EQ(state.property("rollbackVersionId").toString(), "");
  // Read once the rollback has ended; a count of one shows that the request for "b" never reached
  // the service, not even later.
  EXPECT_EQ(calls, 1);
}

}  // namespace
