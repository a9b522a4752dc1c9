#pragma once
// One model request streamed by the core, its events reaching the caller's handler on the GUI
// thread as `StreamEvent`s. The stream lives in the application's StreamRegistry: it ends after
// the core's "Done" or an error, and `cancelInference(handle)` stops it.
#include <cstdint>
#include <functional>

#include "Services/Glue/Core/InferenceRequest.h"
#include "Services/Glue/Core/StreamEvent.h"
#include "Services/Glue/Qt/StreamRegistry.h"

namespace kivo::GlueService {

using StreamEventHandler = std::function<void(const StreamEvent&)>;

// The delivery of an inference stream: each event text through one translator, handed to the
// handler when it gives an event; the stream ends with "Done" or an error.
StreamRegistry::Delivery inferenceDelivery(StreamEventHandler handler);

// The C callback of inference streams: user_data is the callback id itself. A NULL event prints
// "[inferenceStreamCallback] received null event pointer"; an event whose stream has gone (a
// cancelled one's last words) "[inferenceStreamCallback] no callback for id <id>".
void inferenceStreamCallback(const char* eventJson, void* userData);

// Starts the request; the core's stream handle, or 0 when no stream started. A request that cannot
// be encoded (a number that is not finite, a text that is not UTF-8) calls onEvent at once, on
// this thread, with the error "Failed to encode request", and the core is not called. When the
// core refuses the request, its reason still reaches onEvent as an error (on the GUI thread).
uint64_t streamInference(const InferenceRequest& request, StreamEventHandler onEvent);

}  // namespace kivo::GlueService
