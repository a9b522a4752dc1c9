/*
 * Checks what a move card's header shows: an icon symbol and a display name for the agent id, and
 * the age of the move as text. The first two tests run tables of ids through free functions in
 * card. The last two drive a MoveHeaderState, once with its current time fixed and once through
 * the shared tick.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "Moves/Card/MoveHeaderState.h"
#include "Services/Entries/TimeTickPublisher.h"

namespace kivo {
namespace {

TEST(MoveHeader, AgentIconsMatchWholeIdsInAnyCase) {
  struct Icon {
    std::optional<QString> id;
    const char* symbol;
  };
  // Case is ignored but a partial match is not enough: "claude-2" and "ob" get the fallback "cpu",
  // as do a missing and an empty id.
  for (const Icon& c : {Icon{std::nullopt, "cpu"}, Icon{"claude", "brain"}, Icon{"Claude", "brain"},
                        Icon{"claude-2", "cpu"}, Icon{"VANTOREL", "antenna.radiowaves.left.and.right"},
                        Icon{"gpt", "sparkles"}, Icon{"Gemini", "star"}, Icon{"moondream", "moon.stars"},
                        Icon{"OB1", "waveform"}, Icon{"Ob-1", "waveform"}, Icon{"ob", "cpu"}, Icon{"system", "cpu"},
                        Icon{"", "cpu"}}) {
    EXPECT_EQ(card::agentIcon(c.id), c.symbol) << c.id.value_or("(none)").toStdString();
  }
}

TEST(MoveHeader, NamesComeFromTheRosterElseFromTheId) {
  const auto roster = [](const QString& id) -> std::optional<QString> {
    if (id == "System") return QString("the System");
    if (id == "known-agent") return QString("mY Agent");
    return std::nullopt;
  };
  const auto nobody = [](const QString&) -> std::optional<QString> { return std::nullopt; };
  struct Name {
    std::optional<QString> id;
    bool known;
    const char* shown;
  };
  // A name from the lookup is shown unchanged, so "mY Agent" keeps its case. Otherwise hyphens
  // become spaces and each word is capitalised, the rest lowered; "a--b" keeps both gaps as two
  // spaces. A missing id is looked up as "System".
  for (const Name& c : {Name{std::nullopt, true, "the System"}, Name{std::nullopt, false, "System"},
                        Name{"known-agent", true, "mY Agent"}, Name{"research-helper", true, "Research Helper"},
                        Name{"CODE-REVIEW", false, "Code Review"}, Name{"a--b", false, "A  B"}}) {
    EXPECT_EQ(card::agentName(c.id, c.known ? std::function(roster) : std::function(nobody)), c.shown)
        << c.id.value_or("(none)").toStdString();
  }
}

TEST(MoveHeader, AgesAtAFixedNow) {
  // The expected texts are US English, so the default locale, which is shared by the whole
  // process, is set here and set to C at the end.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const QDateTime now = QDateTime::fromString("2026-03-04T12:00:00Z", Qt::ISODate);
  MoveHeaderState header;
  header.setNow(now);
  struct Age {
    qint64 secondsBefore;
    const char* text;
  };
  // Ages round down to whole units: 359 seconds reads as 5 minutes. A negative offset puts the
  // creation time after now, hence "in 2 hr."
  for (const Age& c : {Age{0, "now"}, Age{5 * 60 + 59, "5 min. ago"}, Age{3 * 3600, "3 hr. ago"},
                       Age{2 * 86400, "2 days ago"}, Age{-7200, "in 2 hr."}}) {
    header.setCreatedAt(now.addSecs(-c.secondsBefore));
    EXPECT_EQ(header.timeAgo(), c.text) << c.secondsBefore;
  }
  QLocale::setDefault(QLocale::c());
}

TEST(MoveHeader, TheAgeFollowsTheSharedTick) {
  MoveHeaderState header;
  int changes = 0;
  QObject::connect(&header, &MoveHeaderState::changed, [&] { ++changes; });
  QMetaObject::invokeMethod(TimeTickPublisher::shared(), "tickChanged");
  EXPECT_EQ(changes, 1);
}

}  // namespace
}  // namespace kivo
