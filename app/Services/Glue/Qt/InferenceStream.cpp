#include "Services/Glue/Qt/InferenceStream.h"

#include <memory>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

StreamRegistry::Delivery inferenceDelivery(StreamEventHandler handler) {
  // The translator follows the stream's tool calls; deliveries of one stream run one at a time
  // on the GUI thread.
  auto translator = std::make_shared<InferenceEventTranslator>();
  return [translator, handler = std::move(handler)](const std::string& text) {
    auto step = translator->translate(text);
    for (const StreamEvent& event : step.events) handler(event);
    return step.ended;
  };
}

void inferenceStreamCallback(const char* eventJson, void* userData) {
  if (!eventJson) {
    printLine("[inferenceStreamCallback] received null event pointer");
    return;
  }
  StreamRegistry::shared().post(static_cast<int64_t>(reinterpret_cast<intptr_t>(userData)), std::string(eventJson),
                                [](int64_t id) { printLine("[inferenceStreamCallback] no callback for id " + std::to_string(id)); });
}

uint64_t streamInference(const InferenceRequest& request, StreamEventHandler onEvent) {
  const auto json = request.encode();
  if (!json) {
    onEvent(StreamEvent{stream::Error{"Failed to encode request", false}});
    return 0;
  }
  auto& registry = StreamRegistry::shared();
  const int64_t id = registry.add(StreamRegistry::Kind::Inference, inferenceDelivery(std::move(onEvent)));
  const uint64_t handle =
      glue_inference_stream(json->c_str(), inferenceStreamCallback, reinterpret_cast<void*>(static_cast<intptr_t>(id)));
  registry.started(id, handle);
  return handle;
}

}  // namespace kivo::GlueService
