/*
 * Packs one or more prompts into a single binary message: a 4-byte header length, a JSON header,
 * then a region of raw bytes. Blob first assigns each text, image, capability and layout block an
 * offset in that region, and the header records these offsets and sizes. The bytes are copied in
 * one pass at the end, when the header's length is known, so everything the placements point to
 * must stay alive and unchanged until then. Bad input is returned as a SerializationError before
 * any message is produced.
 */
#include "app/ambrel/serialization.hpp"

#include <cmath>
#include <cstring>
#include <deque>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace app::ambrel {

using nlohmann::json;

// A byte above 2 is refused here rather than cast to an enum value that stands for no segment
// type.
std::optional<SegmentType> segmentTypeFromByte(uint8_t b) {
  if (b > 2) return std::nullopt;
  return static_cast<SegmentType>(b);
}

std::string SerializationError::description() const {
  switch (kind) {
    case Kind::unsupportedSegmentType: return "Unsupported layout segment type: " + text;
    case Kind::layoutMismatch: return fmt::format("Layout {} length mismatch (expected {}, got {})", text, expected, got);
    case Kind::noPrompts: return "At least one prompt is required";
    case Kind::metadataTooLarge: return "Metadata exceeds 4-byte length prefix capacity";
    case Kind::invalidValue: return "Invalid request value: " + text;
  }
  return "Serialization failed";
}

namespace {

// Writes the lowest byte first whatever the host's byte order: 258 becomes 02 01 followed by six
// zero bytes.
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Holds a view, not a copy; the offset counts from the start of the raw region, not of the
// message.
struct Placement {
  uint64_t offset;
  std::string_view bytes;
};

struct Blob {
  // The size of the region so far, padding included; after the last prompt it is the size of the
  // whole region.
  uint64_t end = 0;
  std::vector<Placement> placed;
  // An empty region reserves nothing and sits at 0.
  std::pair<uint64_t, uint64_t> reserve(std::string_view bytes) {
    if (bytes.empty()) return {0, 0};
    // Rounds up to a multiple of 16: 21 becomes 36 / 16 * 16 = 32, while 32 stays 32. The first
    // region also starts at 0, so readers must tell an empty one by its size, not by its offset.
    end = (end + 15) / 16 * 16;
    placed.push_back({end, bytes});
    const uint64_t at = end;
    end += bytes.size();
    return {at, bytes.size()};
  }
  // One region made of several pieces laid end to end, without joining them first.
  std::pair<uint64_t, uint64_t> reserve_all(const std::vector<std::string>& parts, uint64_t total) {
    if (total == 0) return {0, 0};
    // The first piece alone is aligned. With end at 20, pieces of 5 and 3 bytes go to 32 and 37
    // and the result is {32, 8}. The caller must pass the exact sum of the pieces as total, since
    // it is not checked here.
    end = (end + 15) / 16 * 16;
    const uint64_t at = end;
    for (const auto& part : parts) {
      if (!part.empty()) placed.push_back({end, part});
      end += part.size();
    }
    return {at, total};
  }
};

std::unexpected<SerializationError> invalid(std::string what) {
  return std::unexpected(SerializationError{SerializationError::Kind::invalidValue, std::move(what)});
}

// Produces 16 bytes per segment: the type, seven zero bytes and the length as 64 bits. A given
// layout may mix text and image segments in any order, as long as the lengths of each kind add up
// to the bytes supplied. Without one, the text comes first and then the images in order.
std::expected<std::string, SerializationError> encode_layout(const PromptInput& p, uint64_t text_size, uint64_t image_total,
                                                             const std::vector<std::string>& images) {
  std::vector<std::pair<SegmentType, int64_t>> segments;
  if (!p.layout.empty()) {
    for (const auto& e : p.layout) {
      const std::string type = base::ascii_lower(e.type.value_or("text"));
      const int64_t length = e.length.value_or(0);
      if (type == "text" || type == "image") {
        // A negative length could still make the sums agree while pointing the engine outside
        // the prompt's bytes.
        if (length < 0) return invalid(fmt::format("negative {} segment length {}", type, length));
        segments.emplace_back(type == "text" ? SegmentType::text : SegmentType::image, length);
      } else if (type == "capability") {
        // Any length given for a capability is ignored; the segment marks a position and counts in
        // neither sum.
        segments.emplace_back(SegmentType::capability, 0);
      } else {
        return std::unexpected(SerializationError{SerializationError::Kind::unsupportedSegmentType, type});
      }
    }
  } else {
    // Empty text gets no segment, but an empty image still gets one of length 0, so the segments
    // keep matching image_count.
    if (text_size >= 1) segments.emplace_back(SegmentType::text, static_cast<int64_t>(text_size));
    for (const auto& img : images) segments.emplace_back(SegmentType::image, static_cast<int64_t>(img.size()));
  }
  // Reached with no segments when the prompt has no layout, text or images; the header then shows
  // a layout_count of 0.
  if (segments.empty()) return std::string();
  int64_t text_sum = 0, image_sum = 0;
  for (const auto& [t, len] : segments) {
    if (t == SegmentType::text) text_sum += len;
    if (t == SegmentType::image) image_sum += len;
  }
  // For 10 bytes of text, segments of 4 and 5 fail here with expected 10, got 9.
  if (text_sum != static_cast<int64_t>(text_size))
    return std::unexpected(SerializationError{SerializationError::Kind::layoutMismatch, "text", static_cast<int64_t>(text_size), text_sum});
  if (image_sum != static_cast<int64_t>(image_total))
    return std::unexpected(SerializationError{SerializationError::Kind::layoutMismatch, "image", static_cast<int64_t>(image_total), image_sum});
  std::string out;
  out.reserve(segments.size() * 16);
  for (const auto& [t, len] : segments) {
    out.push_back(static_cast<char>(t));
    out.append(7, '\0');
    put_u64(out, static_cast<uint64_t>(len));
  }
  return out;
}

// A decimal integer with an optional sign and nothing else.
std::optional<int64_t> token_id(std::string_view key) {
  // "+12" gives 12 and "-3" gives -3; "", "-" and "12a" give nothing. A number too large for 64
  // bits makes stoll throw, which also ends as nothing.
  if (key.empty()) return std::nullopt;
  size_t i = (key[0] == '+' || key[0] == '-') ? 1 : 0;
  if (i == key.size()) return std::nullopt;
  for (size_t j = i; j < key.size(); ++j)
    if (key[j] < '0' || key[j] > '9') return std::nullopt;
  try {
    return std::stoll(std::string(key[0] == '+' ? key.substr(1) : key));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::expected<std::string, SerializationError> Serialization::buildRequestPayload(
    uint64_t requestId, const std::string& modelId, const std::string& modelPath, RequestType requestType,
    uint64_t responseChannelId, const std::vector<PromptInput>& prompts, uint64_t requestChannelId,
    std::optional<uint64_t> parentRequestId) {
  if (prompts.empty()) return std::unexpected(SerializationError{SerializationError::Kind::noPrompts});
  json header = json::object();
  // When a parent id is given, it replaces requestId in the header.
  header["request_id"] = parentRequestId.value_or(requestId);
  header["model_id"] = modelId;
  header["model_path"] = modelPath;
  header["request_type"] = static_cast<uint32_t>(requestType);
  header["request_channel_id"] = requestChannelId;
  header["response_channel_id"] = responseChannelId;

  Blob blob;
  // Regions made here (sizes, layouts, capability data) must outlive the placements.
  std::deque<std::string> owned;
  json list = json::array();
  for (size_t index = 0; index < prompts.size(); ++index) {
    const PromptInput& p = prompts[index];
    // prompt_bytes wins when both forms are set; with neither, the text is empty and the prompt is
    // still sent.
    const std::string_view text = p.prompt_bytes ? std::string_view(*p.prompt_bytes)
                                  : p.prompt     ? std::string_view(*p.prompt)
                                                 : std::string_view();
    // JSON has no NaN or infinity and the library would write them as null, so they are refused by
    // name here. Unset values pass and get their defaults below.
    for (const auto& [name, v] : {std::pair{"temperature", p.sampling_params.temperature}, std::pair{"top_p", p.sampling_params.top_p},
                                  std::pair{"min_p", p.sampling_params.min_p},
                                  std::pair{"frequency_penalty", p.logits_params.frequency_penalty},
                                  std::pair{"presence_penalty", p.logits_params.presence_penalty},
                                  std::pair{"repetition_penalty", p.logits_params.repetition_penalty}}) {
      if (v && !std::isfinite(*v)) return invalid(fmt::format("{} must be a finite number", name));
    }
    for (const auto& [key, bias] : p.logits_params.logit_bias)
      if (!std::isfinite(bias)) return invalid(fmt::format("logit_bias {} must be a finite number", key));

    uint64_t image_total = 0;
    // Adding to the end of a deque leaves its existing strings where they are, so this reference
    // and the views placed in the blob survive later prompts. A vector could move the strings when
    // it grows, and short ones keep their bytes inside the object.
    std::string& sizes = owned.emplace_back();
    sizes.reserve(p.image_buffers.size() * 8);
    for (const auto& img : p.image_buffers) {
      put_u64(sizes, img.size());
      image_total += img.size();
    }
    std::string& cap_data = owned.emplace_back();
    json caps = json::array();
    for (const auto& c : p.capabilities) {
      caps.push_back({{"name", c.name}, {"position", c.position}, {"payload_size", c.payload.size()}});
      // Payloads are joined without separators, in the order of caps, whose payload_size values
      // tell where each one ends. The string must be complete before reserve takes a view of it,
      // as another append could reallocate it.
      cap_data += c.payload;
    }
    auto layout = encode_layout(p, text.size(), image_total, p.image_buffers);
    if (!layout) return std::unexpected(layout.error());
    std::string& layout_bytes = owned.emplace_back(std::move(*layout));

    // For the text "hello" and one image of 10 bytes, the text lies at 0, the sizes (8 bytes) at
    // 16, the image at 32 and the two layout segments (32 bytes) at 48, which leaves end at 80.
    const auto [text_off, text_size] = blob.reserve(text);
    const auto [sizes_off, sizes_size] = blob.reserve(sizes);
    const auto [img_off, img_size] = blob.reserve_all(p.image_buffers, image_total);
    const auto [cap_off, cap_size] = blob.reserve(cap_data);
    const auto [layout_off, layout_size] = blob.reserve(layout_bytes);
    (void)sizes_size;

    // Each count falls back on the one before it: 4 candidates alone give 4, 4, 4, and 4 with a
    // best_of of 2 gives 4, 2, 2. The first is raised to at least 1; explicit values of the other
    // two pass unchanged.
    const int64_t num_candidates = std::max<int64_t>(1, p.num_candidates.value_or(1));
    const int64_t best_of = p.best_of.value_or(num_candidates);
    const int64_t final_candidates = p.final_candidates.value_or(best_of);
    json bias = json::array();
    // A key that is not an integer is left out without an error, though its bias has already been
    // checked above.
    for (const auto& [key, value] : p.logits_params.logit_bias)
      if (auto token = token_id(key)) bias.push_back({{"token", *token}, {"bias", value}});
    // Unset options are written with explicit defaults. The seed keeps its low 32 bits, so -1
    // becomes 4294967295, and 48 bytes of layout make a layout_count of 3.
    json po = {
        {"prompt_index", index},
        {"num_candidates", num_candidates},
        {"best_of", best_of},
        {"final_candidates", final_candidates},
        {"max_generated_tokens", p.max_generated_tokens.value_or(0)},
        {"text_offset", text_off},
        {"text_size", text_size},
        {"image_data_offset", img_off},
        {"image_data_size", img_size},
        {"image_sizes_offset", sizes_off},
        {"image_count", p.image_buffers.size()},
        {"capability_data_offset", cap_off},
        {"capability_data_size", cap_size},
        {"capabilities", std::move(caps)},
        {"layout_offset", layout_off},
        {"layout_count", layout_size / 16},
        {"temperature", p.sampling_params.temperature.value_or(1.0)},
        {"top_p", p.sampling_params.top_p.value_or(1.0)},
        {"top_k", p.sampling_params.top_k.value_or(-1)},
        {"min_p", p.sampling_params.min_p.value_or(0.0)},
        {"rng_seed", static_cast<uint32_t>(static_cast<uint64_t>(p.sampling_params.rng_seed.value_or(0)) & 0xffffffffu)},
        {"top_logprobs", p.logits_params.top_logprobs.value_or(0)},
        {"frequency_penalty", p.logits_params.frequency_penalty.value_or(0.0)},
        {"presence_penalty", p.logits_params.presence_penalty.value_or(0.0)},
        {"repetition_context_size", p.logits_params.repetition_context_size.value_or(0)},
        {"repetition_penalty", p.logits_params.repetition_penalty.value_or(1.0)},
        {"stop_sequences", p.stop_sequences},
        {"tool_schemas_json", p.tool_schemas_json.value_or("")},
        {"response_format_json", p.response_format_json.value_or("")},
        {"logit_bias", std::move(bias)},
    };
    // These two keys are absent when unset, unlike the options above.
    if (p.task_name) po["task_name"] = *p.task_name;
    if (p.reasoning_effort) po["reasoning_effort"] = *p.reasoning_effort;
    list.push_back(std::move(po));
  }
  header["prompts"] = std::move(list);

  std::string head;
  try {
    head = header.dump();  // std::map members: sorted at every level
  } catch (const json::exception& e) {
    return invalid(e.what());  // text that is not UTF-8
  }
  // The length prefix has 32 bits, so a longer header would be cut off by the cast below.
  if (head.size() > 0xffffffffull) return std::unexpected(SerializationError{SerializationError::Kind::metadataTooLarge});
  std::string out;
  out.reserve(4 + head.size() + blob.end);
  const uint32_t n = static_cast<uint32_t>(head.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
  out += head;
  const size_t base = out.size();
  // Filling with zeros first gives the padding between regions a fixed value, as the copies below
  // skip those gaps.
  out.resize(base + blob.end, '\0');
  for (const auto& pl : blob.placed) std::memcpy(out.data() + base + pl.offset, pl.bytes.data(), pl.bytes.size());
  return out;
}

}  // namespace app::ambrel
