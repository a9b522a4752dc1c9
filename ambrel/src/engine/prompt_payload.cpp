/*
 * Converts the output of multimodal prompt preparation into the payload and error types used for
 * engine requests, moving texts, images and capability data instead of copying them.
 */
#include "ambrel/engine/prompt_payload.hpp"

#include "ambrel/prompt/multimodal.hpp"

namespace ambrel::client {

namespace mm = formatter::multimodal;

std::vector<ipc::LayoutEntry> convert_layout(const std::vector<mm::LayoutSegment>& layout) {
  std::vector<ipc::LayoutEntry> out;
  out.reserve(layout.size());
  for (const auto& s : layout) out.push_back(ipc::LayoutEntry{s.kind, s.length});
  return out;
}

std::vector<ipc::CapabilityEntry> convert_capabilities(std::vector<mm::CapabilityPart> parts) {
  std::vector<ipc::CapabilityEntry> out;
  out.reserve(parts.size());
  // Taken by value so that names and payloads can be moved out. Each position is set to 0.
  for (auto& p : parts) out.push_back(ipc::CapabilityEntry{std::move(p.name), std::move(p.payload), 0});
  return out;
}

ipc::PromptPayload to_prompt_payload(mm::PreparedPrompt prepared, const formatter::ChatFormatter& formatter) {
  ipc::PromptPayload out;
  out.text = std::move(prepared.text);
  out.image_buffers = std::move(prepared.images);
  out.capabilities = convert_capabilities(std::move(prepared.capability_parts));
  out.layout = convert_layout(prepared.layout);
  out.tool_calling_tokens = formatter.tool_calling_tokens();
  // Fields not assigned above, such as the sampling settings, keep their PromptPayload defaults
  // for the caller to fill in.
  return out;
}

ClientError to_client_error(const mm::PrepareError& failure) {
  // Only a failure while rendering counts as a formatter error; failures at other stages are
  // reported as multimodal.
  const auto kind = failure.stage == mm::PrepareError::Stage::Render ? ClientError::Kind::Formatter : ClientError::Kind::Multimodal;
  return ClientError{kind, failure.error.display()};
}

}  // namespace ambrel::client
