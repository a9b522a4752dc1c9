#pragma once
// Multimodal messages and prompt layout. Messages are expanded before the chat template runs
// (roles normalised, images decoded, capability inputs packed); the rendered prompt is then cut
// into text, image and capability segments, byte-exact, for the engine's batch request.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/prompt/error.hpp"
#include "ambrel/prompt/formatter.hpp"

namespace ambrel::formatter::multimodal {

struct CapabilityPart {
  std::string name;
  std::string payload;  // little-endian IEEE 754 single-precision values, 4 bytes each
  bool operator==(const CapabilityPart&) const = default;
};

struct ContentPartRef {
  enum class Kind { Image, Capability };
  Kind kind;
  size_t index;  // position in images or in capability_parts
  bool operator==(const ContentPartRef&) const = default;
};

struct MultimodalMessages {
  std::vector<nlohmann::ordered_json> messages;  // expanded messages, ready for the chat template
  std::vector<std::string> images;               // decoded image files, in order of appearance
  std::vector<CapabilityPart> capability_parts;
  std::vector<ContentPartRef> content_order;
};

struct LayoutSegment {
  std::string kind;                 // "text", "image" or "capability"
  std::optional<std::string> name;  // the capability's name on capability segments
  uint64_t length = 0;              // text: prompt bytes; image: image bytes; capability: payload bytes
  bool operator==(const LayoutSegment&) const = default;

  // Reads {"kind": ..., "name": ..., "length": ...}; another shape fails with a text naming
  // "struct LayoutSegment".
  static error::Result<LayoutSegment> from_json(const nlohmann::ordered_json& json);
};

// The default capability placeholder when the profile names none.
inline constexpr std::string_view kDefaultCapabilityToken = "<|coord|>";

error::Result<MultimodalMessages> build_multimodal_messages(const ChatFormatter& formatter,
                                                            const std::vector<nlohmann::ordered_json>& messages,
                                                            const std::optional<std::string>& instructions);

error::Result<std::vector<LayoutSegment>> build_multimodal_layout(std::string_view prompt, const std::vector<std::string>& images,
                                                                  const std::vector<CapabilityPart>& capability_parts,
                                                                  const std::vector<ContentPartRef>& content_order,
                                                                  std::string_view image_token, bool exclude_image_placeholder,
                                                                  std::optional<std::string_view> capability_token);

// ---- The whole preparation of one prompt, as the local client runs it per request.

struct PromptOptions {
  std::optional<std::string> instructions;
  bool add_generation_prompt = true;
  bool reasoning = false;
  std::optional<std::string> task;
  const std::vector<nlohmann::ordered_json>* tools = nullptr;  // absent: the template sees none
};

// What the engine's batch request takes for one prompt: the text to send (placeholders
// stripped), the binary inputs and the layout. The text lengths of `layout` add up to
// text.size() and its image lengths to the images' total size whenever the template wrote
// exactly the placeholders the inputs call for.
struct PreparedPrompt {
  std::string text;
  std::vector<std::string> images;
  std::vector<CapabilityPart> capability_parts;
  std::vector<LayoutSegment> layout;
};

struct PrepareError {
  enum class Stage { Multimodal, Render };
  Stage stage;  // the client reports Multimodal as "Multimodal error: {}", Render as "Formatter error: {}"
  error::Error error;
};

std::expected<PreparedPrompt, PrepareError> prepare_prompt(const ChatFormatter& formatter,
                                                           const std::vector<nlohmann::ordered_json>& messages,
                                                           const PromptOptions& options);

}  // namespace ambrel::formatter::multimodal
