#pragma once
// Building the roster from the core: one pass of facade calls that turns the core's agents, their
// active loadouts, skills, integrations and pending registry updates into agent records. It runs
// on a worker thread and touches no Qt object; the agent store only publishes what it returns.
#include <QColor>
#include <QDateTime>
#include <QList>
#include <functional>
#include <optional>
#include <string>

#include "Services/Glue/Core/Roster.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo::roster {

// The colour an agent's stored accent text stands for: "#rrggbb" (the low 24 bits of the hex
// number, so "#aarrggbb" reads as its last six digits), one of nine colour names in any case, or
// the application's accent colour for anything else.
QColor colorFromString(const std::optional<std::string>& text);

// The application's accent colour.
QColor applicationAccent();

// Asks the core for the API model id of a model version on a provider; none when it has none.
using ModelLookup = std::function<std::optional<std::string>(const std::string& version, const std::string& provider)>;

// The model name shown for an agent: its own backend model when it differs from the registry's
// version, otherwise the core's API model id for version and provider, else the version, else
// "unknown".
std::string resolveDisplayModelId(const GlueService::Agent& agent, const ModelLookup& lookup);

// A last-check time in RFC 3339 form (a date and time with a zone); none for anything else.
std::optional<QDateTime> parseLastCheck(const std::optional<std::string>& text);

// One load's result.
struct RosterSnapshot {
  QList<AgentConfig> agents;
  std::optional<QDateTime> lastRegistryCheck;
};

// The whole load: agents, pending updates, last check, skill catalogue, then each agent's active
// loadout with its integrations and skills. Failed lists count as empty (the facade prints their
// lines); the core's model mapping is asked once per (version, provider).
RosterSnapshot buildRoster();

}  // namespace kivo::roster
