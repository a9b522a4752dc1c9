/*
 * Pure functions over values and roster lists: they keep no state and call no store, so the same
 * input gives the same answer. Drop planning looks up the dragged agent and the occupant, then
 * returns ordered steps that record the seat before each one, which lets a caller walk the plan
 * backwards.
 */
#include "Widgets/Roster/RosterRules.h"

#include <algorithm>
#include <cmath>

#include "Models/DateFormatter.h"

namespace kivo::rosterwidget {

double contentWidth(double available) {
  const double left = available - 2 * (kSidebarWidth + kColumnGap);
  // Written as a negated comparison so that NaN also gives 0. The side columns and gaps take 576
  // points: 1000 leaves 424, and from 1376 on the cap of 800 holds.
  if (!(left > 0)) return 0;
  return std::min(left, kContentCap);
}

QString partyCountText(qsizetype seated) { return QStringLiteral("%1/%2 agents").arg(seated).arg(kPartySlots); }

QString benchCountText(qsizetype count) {
  return QStringLiteral("%1 %2").arg(count).arg(count == 1 ? QStringLiteral("agent") : QStringLiteral("agents"));
}

bool codePointLess(const QString& a, const QString& b) {
  const qsizetype n = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < n; ++i) {
    char16_t x = a[i].unicode();
    char16_t y = b[i].unicode();
    if (x == y) continue;
    // UTF-16 units order surrogates (U+10000 and up) below U+E000...U+FFFF; lift them above.
    const auto lift = [](char16_t c) -> int {
      // Only the order of the lifted values matters: U+E000 to U+FFFF move down to 0xD800 to
      // 0xF7FF, and surrogates move up to 0xF800 to 0xFFFF, so the two ranges never overlap.
      if (c < 0xD800) return c;
      return c >= 0xE000 ? c - 0x800 : c + 0x2000;
    };
    return lift(x) < lift(y);
  }
  // One string is a prefix of the other here, so the shorter comes first; equal strings give
  // false, as a sort predicate must.
  return a.size() < b.size();
}

QList<AgentConfig> benchOrder(const QList<AgentConfig>& agents) {
  QList<AgentConfig> bench;
  for (const AgentConfig& a : agents)
    if (!a.isInParty()) bench.push_back(a);
  std::stable_sort(bench.begin(), bench.end(),
                   [](const AgentConfig& a, const AgentConfig& b) { return codePointLess(a.name(), b.name()); });
  return bench;
}

std::optional<AgentConfig> slotOccupant(const QList<AgentConfig>& party, int slot) {
  for (const AgentConfig& a : party)
    if (a.partySlot() == slot) return a;
  return std::nullopt;
}

double experienceFillWidth(double xp) {
  // NaN must be caught first, because it compares false with both bounds and would pass through
  // the clamp.
  if (std::isnan(xp)) return kExperienceStub;
  // 0.5 fills 40 points; 0.01 would fill 0.8 and is raised to the stub of 4.
  return std::clamp(xp * kExperienceTrack, kExperienceStub, kExperienceTrack);
}

QString pendingUpdatesText(int count) {
  return QStringLiteral("%1 %2 available").arg(count).arg(count == 1 ? QStringLiteral("update") : QStringLiteral("updates"));
}

QString syncStatusText(bool syncing, const std::optional<QDateTime>& lastSync, const QDateTime& now,
                       const QLocale& locale) {
  if (syncing) return QStringLiteral("Syncing...");
  if (!lastSync || !lastSync->isValid()) return QStringLiteral("Not synced yet");
  return QStringLiteral("Updated ") + DateFormatter::relative(*lastSync, now, DateFormatter::Style::longStyle, locale);
}

namespace {
const AgentConfig* findAgent(const QList<AgentConfig>& agents, const QString& id) {
  for (const AgentConfig& a : agents)
    if (a.id() == id) return &a;
  return nullptr;
}
}  // namespace

std::optional<DropPlan> planSlotDrop(const QList<AgentConfig>& agents, qsizetype seated, const QStringList& items,
                                     int slot) {
  if (items.isEmpty()) return std::nullopt;
  const QString& dragged = items.front();
  const AgentConfig* agent = findAgent(agents, dragged);
  if (!agent) return std::nullopt;
  const std::optional<int64_t> previous = agent->partySlot();
  if (slot < 1 || slot > kPartySlots || previous == slot) return std::nullopt;
  const std::optional<AgentConfig> occupant = slotOccupant(agents, slot);
  // Only an agent from the bench adds to the seated count, so a full party still allows moves and
  // swaps.
  if (!occupant && !previous && seated >= kPartySlots) return std::nullopt;
  DropPlan plan;
  // The occupant leaves first, so the slot is empty when the agent takes it. With A in 2 dropped
  // on B in 5: B leaves 5, A goes from 2 to 5, B takes 2. The last step's previous seat is none
  // because B is on the bench by then.
  if (occupant) plan.push_back({occupant->id(), std::nullopt, slot});
  plan.push_back({dragged, slot, previous});
  if (occupant && previous) plan.push_back({occupant->id(), previous, std::nullopt});
  return plan;
}

std::optional<DropPlan> planBenchDrop(const QList<AgentConfig>& agents, const QStringList& items) {
  if (items.isEmpty()) return std::nullopt;
  const AgentConfig* agent = findAgent(agents, items.front());
  return DropPlan{{items.front(), std::nullopt, agent ? agent->partySlot() : std::nullopt}};
}

}  // namespace kivo::rosterwidget
