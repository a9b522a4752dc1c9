#pragma once
// The process-wide inference client that glue_inference_init installs (keys through the
// application's credential callbacks, the core's local engine) and that party rounds use.
#include <memory>

namespace kivo::inference {
class InferenceClient;
class AmbrelProvider;
}  // namespace kivo::inference

namespace glue::inference_slot {

// The installed client, or null before glue_inference_init.
std::shared_ptr<const kivo::inference::InferenceClient> client();
// The core's local engine, which the installed client streams through; null before glue_init.
std::shared_ptr<kivo::inference::AmbrelProvider> local_engine();

inline constexpr const char* kNotInitialized = "Inference client not initialized";

}  // namespace glue::inference_slot
