#pragma once
// What the roster widget decides without drawing anything: the page's content width, the header
// counts, the bench order, which agent sits in a slot, how far a card's experience bar fills, the
// registry strip's texts, and which seat changes a drop asks for.
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo::rosterwidget {

inline constexpr int kPartySlots = 6;
inline constexpr double kSidebarWidth = 220;
inline constexpr double kColumnGap = 68;
inline constexpr double kContentCap = 800;
inline constexpr double kExperienceTrack = 80;
inline constexpr double kExperienceStub = 4;

// The middle column's width on a page `available` points wide: what the two side columns and
// their gaps leave, at most 800 and never negative.
double contentWidth(double available);

// "3/6 agents": every agent that has a slot counts.
QString partyCountText(qsizetype seated);
// "1 agent", "0 agents", "5 agents".
QString benchCountText(qsizetype count);

// True when `a` comes before `b` in Unicode code-point order (case-sensitive, no locale rules).
bool codePointLess(const QString& a, const QString& b);
// The agents without a slot, by name in code-point order; equal names keep the roster's order.
QList<AgentConfig> benchOrder(const QList<AgentConfig>& agents);
// The first seated agent (party order) whose slot is `slot`.
std::optional<AgentConfig> slotOccupant(const QList<AgentConfig>& party, int slot);

// The experience bar's fill in points: xp of the 80-point track, never below the 4-point stub nor
// past the track (NaN shows the stub).
double experienceFillWidth(double xp);

// "1 update available", "3 updates available".
QString pendingUpdatesText(int count);

// The strip's status line: "Syncing...", "Not synced yet", or "Updated " and the last sync seen
// from `now` in the largest non-zero unit, with the locale's words for near times.
QString syncStatusText(bool syncing, const std::optional<QDateTime>& lastSync, const QDateTime& now,
                       const QLocale& locale = QLocale());

// One seat change of a drop, with the seat the agent had before it (what an undo restores).
struct SlotStep {
  QString agentId;
  std::optional<int64_t> slot;
  std::optional<int64_t> previous;
  bool operator==(const SlotStep&) const = default;
};
using DropPlan = std::vector<SlotStep>;

// The seat changes of dropping `items` (the first one is the agent id) on slot `slot`, read against
// the roster `agents` with `seated` agents in the party; none when the drop is refused (no item, no
// such agent, a slot outside 1...6, the agent's own slot, or an empty slot while the party is
// full). Otherwise: the occupant leaves, the agent takes the slot, the occupant takes the agent's
// old slot when it had one.
std::optional<DropPlan> planSlotDrop(const QList<AgentConfig>& agents, qsizetype seated, const QStringList& items,
                                     int slot);
// Dropping on the bench unseats the first item's agent; none only without items. An id that is no
// agent's still plans its step (the store ignores it).
std::optional<DropPlan> planBenchDrop(const QList<AgentConfig>& agents, const QStringList& items);

}  // namespace kivo::rosterwidget
