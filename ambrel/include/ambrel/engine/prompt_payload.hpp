#pragma once
// From a prompt the formatter prepared to the prompt record of a batch request: the stripped
// text, the images, the capability inputs and the layout, with the model's tool-call delimiters.
// Also how the client reports a failed preparation.
#include <vector>

#include "ambrel/engine/payload.hpp"
#include "ambrel/engine/requests.hpp"

namespace ambrel::formatter {
class ChatFormatter;
namespace multimodal {
struct CapabilityPart;
struct LayoutSegment;
struct PreparedPrompt;
struct PrepareError;
}  // namespace multimodal
}  // namespace ambrel::formatter

namespace ambrel::client {

// One entry per segment, in order: the kind and the length; a capability's name does not travel.
std::vector<ipc::LayoutEntry> convert_layout(const std::vector<formatter::multimodal::LayoutSegment>& layout);
// One entry per capability part, in order, with the name and payload (moved); the position is
// always 0.
std::vector<ipc::CapabilityEntry> convert_capabilities(std::vector<formatter::multimodal::CapabilityPart> parts);

// The prompt record of a prepared prompt: text, images (moved, not copied), capabilities, layout
// and a copy of the formatter's tool-call delimiters. The sampling settings keep their defaults
// for the caller to fill in.
ipc::PromptPayload to_prompt_payload(formatter::multimodal::PreparedPrompt prepared,
                                     const formatter::ChatFormatter& formatter);

// A failed preparation as the client reports it, with the error's display text: a failure of
// the message expansion or of the layout as "Multimodal error: {}", a failed render as
// "Formatter error: {}".
ClientError to_client_error(const formatter::multimodal::PrepareError& failure);

}  // namespace ambrel::client
