#pragma once
// The configuration a seated agent really runs with: the agent's own settings with the seat's
// overrides (a JSON object text kept on the participant record) laid over them.
#include <QString>
#include <optional>

#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo {

// The base with each known override key of the right type applied; absent, malformed or
// non-object overrides change nothing, and unknown keys are ignored (the stored text keeps them).
AgentConfig effectiveConfig(const AgentConfig& base, const std::optional<QString>& overrides);

}  // namespace kivo
