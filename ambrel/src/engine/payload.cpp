/*
 * Packs a batch of prompts into one message: a 4-byte little-endian length, a JSON header of that
 * length, then a binary section. A first pass over the prompts reserves aligned regions for text,
 * image sizes, image bytes, capability bytes and the layout table, and records their offsets in
 * the header. Only when the header has been serialized and the total size is known does a second
 * pass copy the bytes. Until then the regions merely point into the caller's prompts.
 */
#include "ambrel/engine/payload.hpp"

#include <cstring>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace ambrel::ipc {
namespace {

using ojson = nlohmann::ordered_json;

// Rounds up to a multiple of 16: 0 stays 0, 16 stays 16, and 17 becomes 32.
constexpr uint64_t align16(uint64_t v) { return (v + 15) & ~uint64_t{15}; }

// Stores the low byte first whatever the host's byte order, so 0x0102 becomes 02 01 followed by
// six zero bytes.
void put_u64le(char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// One region of the binary section: where it goes and where its bytes come from. The bytes are
// copied once, straight into the final buffer.
struct Region {
  // Counted from the start of the binary section, not of the message. At most one of the three
  // pointers below is set; with none set, the bytes come from owned. The borrowed strings must
  // stay unchanged until the final copy.
  uint64_t start = 0;
  std::string owned;                      // built here (tables)
  const std::vector<std::string>* parts = nullptr;  // or borrowed pieces, concatenated
  const std::string* single = nullptr;
  const std::vector<CapabilityEntry>* caps = nullptr;
  uint64_t size = 0;
};

}  // namespace

std::string encode_layout(const std::vector<std::pair<SegmentType, uint64_t>>& entries) {
  // Each entry takes 16 bytes: the type in byte 0, zeros in bytes 1 to 7, and the length as a
  // little-endian number in bytes 8 to 15.
  std::string out(entries.size() * 16, '\0');
  for (size_t i = 0; i < entries.size(); ++i) {
    out[i * 16] = static_cast<char>(entries[i].first);
    put_u64le(out.data() + i * 16 + 8, entries[i].second);
  }
  return out;
}

std::string default_tool_choice() { return "auto"; }

uint64_t expected_final_count(const std::vector<PromptPayload>& prompts) {
  uint64_t total = 0;
  for (const auto& p : prompts) {
    // final_candidates wins over best_of, which wins over num_candidates, and anything below 2
    // counts as one. Three prompts that resolve to 3, 0 and 2 give 3 + 1 + 2 = 6; an empty list
    // gives 1.
    int64_t v = p.final_candidates ? *p.final_candidates : p.best_of ? *p.best_of : p.num_candidates;
    total += v < 2 ? 1 : static_cast<uint64_t>(v);
  }
  return total < 2 ? 1 : total;
}

error::Result<std::string> build_batch_request_payload(uint64_t request_id, const std::string& model_id,
                                                       const std::string& model_path, uint32_t request_type,
                                                       uint64_t response_channel_id,
                                                       const std::vector<PromptPayload>& prompts) {
  using error::Error;
  using error::Kind;
  if (prompts.empty()) return error::fail(Kind::Serialization, {"At least one prompt is required"});

  std::vector<Region> regions;
  regions.reserve(prompts.size() * 5);
  uint64_t end = 0;
  auto place = [&](Region r) -> uint64_t {
    // An empty region takes no space and reports offset 0, which is also where the first real
    // region starts, so a reader has to look at the size or count before using an offset.
    if (r.size == 0) return 0;
    // For a 5-byte text and one 100-byte image without capabilities, the text starts at 0, the
    // size table (8 bytes) at 16, the image at 32, and the two-entry layout at 144, since the
    // image ends at 132. The section is then 176 bytes long.
    r.start = align16(end);
    end = r.start + r.size;
    regions.push_back(std::move(r));
    return regions.back().start;
  };

  ojson header = ojson::object();
  header["request_id"] = request_id;
  header["model_id"] = model_id;
  header["model_path"] = model_path;
  header["request_type"] = request_type;
  header["request_channel_id"] = 0;
  header["response_channel_id"] = response_channel_id;
  ojson prompt_list = ojson::array();

  for (size_t i = 0; i < prompts.size(); ++i) {
    const PromptPayload& p = prompts[i];
    uint64_t image_total = 0;
    for (const auto& img : p.image_buffers) image_total += img.size();
    uint64_t cap_total = 0;
    ojson caps = ojson::array();
    for (const auto& c : p.capabilities) {
      ojson o = ojson::object();
      o["name"] = c.name;
      o["position"] = c.position;
      // Capability payloads are joined without separators, so these sizes, in list order, are what
      // marks where one ends and the next begins.
      o["payload_size"] = static_cast<uint64_t>(c.payload.size());
      caps.push_back(std::move(o));
      cap_total += c.payload.size();
    }

    std::vector<std::pair<SegmentType, uint64_t>> layout;
    if (!p.layout.empty()) {
      uint64_t text_sum = 0, image_sum = 0;
      for (const auto& e : p.layout) {
        const SegmentType t = e.kind == "image" ? SegmentType::Image
                              : e.kind == "capability" ? SegmentType::Capability
                                                       : SegmentType::Text;
        layout.emplace_back(t, e.length);
        if (e.kind == "text") text_sum += e.length;
        if (e.kind == "image") image_sum += e.length;
      }
      // A supplied layout has to account for every text and image byte. Segments of 3 and 4 bytes
      // for an 8-byte text fail here, before anything is placed for this prompt.
      if (text_sum != p.text.size())
        return error::fail(Kind::Serialization,
                           {fmt::format("Prompt {}: Layout text bytes ({}) != actual text size ({})", i, text_sum, p.text.size())});
      if (image_sum != image_total)
        return error::fail(Kind::Serialization,
                           {fmt::format("Prompt {}: Layout image bytes ({}) != actual image size ({})", i, image_sum, image_total)});
    } else {
      // Without a layout, the whole text comes first and then one segment per image, so two images
      // give three entries. The text entry is added even when the text is empty, which keeps the
      // table from being empty.
      layout.emplace_back(SegmentType::Text, p.text.size());
      for (const auto& img : p.image_buffers) layout.emplace_back(SegmentType::Image, img.size());
    }

    Region text;
    text.single = &p.text;
    text.size = p.text.size();
    const uint64_t text_offset = place(std::move(text));

    Region sizes;
    sizes.owned.resize(p.image_buffers.size() * 8);
    // One 8-byte length per image, in the same order as the joined image bytes, so the reader can
    // split them again.
    for (size_t k = 0; k < p.image_buffers.size(); ++k) put_u64le(sizes.owned.data() + k * 8, p.image_buffers[k].size());
    sizes.size = sizes.owned.size();
    const uint64_t sizes_offset = place(std::move(sizes));

    Region images;
    images.parts = &p.image_buffers;
    images.size = image_total;
    const uint64_t images_offset = place(std::move(images));

    Region capdata;
    capdata.caps = &p.capabilities;
    capdata.size = cap_total;
    const uint64_t caps_offset = place(std::move(capdata));

    Region lay;
    lay.owned = encode_layout(layout);
    lay.size = lay.owned.size();
    const uint64_t layout_offset = place(std::move(lay));

    const int32_t n = std::max(p.num_candidates, 1);
    // Each count falls back to the one before it: num_candidates 0 with nothing else set gives 1,
    // 1, 1, while best_of 4 with num_candidates 2 gives 2, 4, 4.
    const int32_t best = p.best_of.value_or(n);
    const int32_t fin = p.final_candidates.value_or(best);

    ojson o = ojson::object();
    o["prompt_index"] = static_cast<uint64_t>(i);
    o["num_candidates"] = n;
    o["best_of"] = best;
    o["final_candidates"] = fin;
    o["max_generated_tokens"] = p.max_generated_tokens;
    o["text_offset"] = text_offset;
    o["text_size"] = static_cast<uint64_t>(p.text.size());
    o["image_data_offset"] = images_offset;
    o["image_data_size"] = image_total;
    o["image_sizes_offset"] = sizes_offset;
    o["image_count"] = static_cast<uint64_t>(p.image_buffers.size());
    o["capability_data_offset"] = caps_offset;
    o["capability_data_size"] = cap_total;
    o["capabilities"] = std::move(caps);
    o["layout_offset"] = layout_offset;
    o["layout_count"] = static_cast<uint64_t>(layout.size());
    o["temperature"] = p.temperature;
    o["top_p"] = p.top_p;
    o["top_k"] = p.top_k;
    o["min_p"] = p.min_p;
    // Only the low 32 bits of the seed are sent, so 0x100000005 goes out as 5.
    o["rng_seed"] = p.rng_seed & 0xFFFFFFFFull;
    o["top_logprobs"] = p.top_logprobs;
    o["frequency_penalty"] = p.frequency_penalty;
    o["presence_penalty"] = p.presence_penalty;
    o["repetition_context_size"] = p.repetition_context_size;
    o["repetition_penalty"] = p.repetition_penalty;
    o["stop_sequences"] = p.stop_sequences;
    o["tool_schemas_json"] = p.tool_schemas_json;
    ojson tct = ojson::object();
    ojson formats = ojson::array();
    for (const auto& f : p.tool_calling_tokens.formats) {
      ojson fo = ojson::object();
      fo["call_start"] = f.call_start;
      fo["call_end"] = f.call_end;
      formats.push_back(std::move(fo));
    }
    tct["formats"] = std::move(formats);
    tct["section_start"] = p.tool_calling_tokens.section_start;
    tct["section_end"] = p.tool_calling_tokens.section_end;
    o["tool_calling_tokens"] = std::move(tct);
    o["tool_choice"] = p.tool_choice;
    o["max_tool_calls"] = p.max_tool_calls;
    o["response_format_json"] = p.response_format_json;
    ojson bias = ojson::array();
    for (const auto& [tok, b] : p.logit_bias) {
      ojson bo = ojson::object();
      bo["token"] = tok;
      bo["bias"] = b;
      bias.push_back(std::move(bo));
    }
    o["logit_bias"] = std::move(bias);
    // Unset names are sent as an explicit null, so the key is present for every prompt.
    o["task_name"] = p.task_name ? ojson(*p.task_name) : ojson(nullptr);
    o["reasoning_effort"] = p.reasoning_effort ? ojson(*p.reasoning_effort) : ojson(nullptr);
    prompt_list.push_back(std::move(o));
  }
  header["prompts"] = std::move(prompt_list);

  std::string head;
  try {
    // Texts that are not valid UTF-8 are written with U+FFFD rather than failing the request.
    head = header.dump(-1, ' ', false, ojson::error_handler_t::replace);
  } catch (const std::exception& e) {
    return error::fail(Error::json(e.what()));
  }
  // Has to come before the cast to uint32_t below, which would silently wrap a larger size.
  if (head.size() >= (uint64_t{1} << 32))
    return error::fail(Kind::Serialization, {"Metadata exceeds 4-byte length prefix capacity"});

  // Sized once and filled with zeros, so the gaps left by alignment are zero bytes and the bin
  // pointer stays valid throughout the copying.
  std::string out(4 + head.size() + end, '\0');
  const auto n = static_cast<uint32_t>(head.size());
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>((n >> (8 * k)) & 0xFF);
  std::memcpy(out.data() + 4, head.data(), head.size());
  char* bin = out.data() + 4 + head.size();
  for (const Region& r : regions) {
    char* dst = bin + r.start;
    if (r.single) {
      std::memcpy(dst, r.single->data(), r.single->size());
    } else if (r.parts) {
      for (const auto& part : *r.parts) {
        std::memcpy(dst, part.data(), part.size());
        dst += part.size();
      }
    } else if (r.caps) {
      for (const auto& c : *r.caps) {
        std::memcpy(dst, c.payload.data(), c.payload.size());
        dst += c.payload.size();
      }
    } else {
      std::memcpy(dst, r.owned.data(), r.owned.size());
    }
  }
  return out;
}

}  // namespace ambrel::ipc
