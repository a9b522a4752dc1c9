#pragma once
// Which model a model-backed seat calls (wire format, name, endpoint, credentials, request
// settings) and whether it takes images, from the agent's row, the seat's overrides and the
// provider, access-mode, catalog and model rows.
#include <optional>
#include <string>
#include <string_view>

#include "core/db/pool.hpp"
#include "core/db/records.hpp"
#include "core/error.hpp"
#include "core/inference/types.hpp"
#include "core/party/overrides.hpp"

namespace kivo::party {

HvExpected<inference::ModelId> resolve_model(db::KivoDb& db, const db::Agent& agent, const ParticipantOverrides& overrides);
inference::ModelId model_id_for_local_provider(std::string_view provider, std::string_view model);
inference::ModelId model_id_from_compute_mode(std::string_view model, const db::ComputeAccessMode& mode,
                                              const std::optional<std::string>& endpoint,
                                              const std::optional<std::string>& request_config);
// true: takes images; false: does not; none: unknown.
HvExpected<std::optional<bool>> model_vision_capability(db::KivoDb& db, const db::Agent& agent,
                                                        const ParticipantOverrides& overrides);
bool array_supports_image(const nlohmann::ordered_json& array);

}  // namespace kivo::party
