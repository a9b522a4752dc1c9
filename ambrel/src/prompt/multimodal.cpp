// Message expansion (roles, content parts, inline images, capability payloads) and the byte-exact
// layout of a rendered prompt.
#include "ambrel/prompt/multimodal.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"
#include "base/log.hpp"
#include "prompt_util.hpp"

namespace ambrel::formatter::multimodal {

using nlohmann::ordered_json;
using error::Kind;

namespace {

constexpr std::string_view kLogTarget = "ambrel::formatter::multimodal";

std::string normalize_role(const ordered_json& message, const std::vector<std::string>& role_set) {
  auto it = message.find("role");
  if (it == message.end() || !it->is_string()) return "user";
  std::string role = prompt_util::lower_unicode(it->get_ref<const std::string&>());
  if (role == "model" || role == "assistant") role = "agent";
  else if (role == "developer") role = "system";
  if (std::find(role_set.begin(), role_set.end(), role) == role_set.end())
    base::log::debug(kLogTarget, "Role '{}' not found in formatter profile; using as-is", role);
  return role;
}

std::string pack_floats(const ordered_json& data) {
  std::string out;
  out.reserve(data.size() * 4);
  for (const auto& e : data) {
    const float f = e.is_number() ? float(e.get<double>()) : 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int k = 0; k < 4; ++k) out += char((bits >> (8 * k)) & 0xFF);
  }
  return out;
}

error::Result<ordered_json> convert_part(const ordered_json& part, size_t j, size_t i, MultimodalMessages& out) {
  auto type_it = part.is_object() ? part.find("type") : part.end();
  if (!part.is_object() || type_it == part.end() || !type_it->is_string())
    return error::fail(Kind::MissingContentType, {std::to_string(j), std::to_string(i)});
  const std::string type = prompt_util::lower_unicode(type_it->get_ref<const std::string&>());
  if (type == "text" || type == "input_text") {
    auto text = part.find("text");
    if (text == part.end() || !text->is_string())
      return error::fail(Kind::Other, {fmt::format("Text content missing for part {} in message {}", j, i)});
    ordered_json r = ordered_json::object();
    r["type"] = "text";
    r["text"] = *text;
    return r;
  }
  if (type == "image" || type == "image_url" || type == "input_image") {
    const std::string* url = nullptr;
    if (auto iu = part.find("image_url"); iu != part.end()) {
      if (iu->is_string()) {
        url = &iu->get_ref<const std::string&>();
      } else if (iu->is_object()) {
        if (auto u = iu->find("url"); u != iu->end() && u->is_string()) url = &u->get_ref<const std::string&>();
        else if (auto d = iu->find("data"); d != iu->end() && d->is_string()) url = &d->get_ref<const std::string&>();
      }
    }
    if (!url) return error::fail(Kind::Other, {"Image content part missing image_url"});
    const size_t marker = url->find(";base64,");
    if (marker == std::string::npos) return error::fail(Kind::InvalidImageUrl);
    auto bytes = base::base64_decode(std::string_view(*url).substr(marker + 8));
    if (!bytes) return error::fail(Kind::InvalidBase64);
    out.content_order.push_back(ContentPartRef{ContentPartRef::Kind::Image, out.images.size()});
    out.images.push_back(std::move(*bytes));
    return ordered_json{{"type", "image"}};
  }
  if (type == "capability") {
    auto name = part.find("name");
    if (name == part.end() || !name->is_string())
      return error::fail(Kind::Other, {fmt::format("Capability part {} in message {} missing 'name'", j, i)});
    auto data = part.find("data");
    if (data == part.end() || !data->is_array())
      return error::fail(Kind::Other, {fmt::format("Capability part {} in message {} missing 'data' array", j, i)});
    out.content_order.push_back(ContentPartRef{ContentPartRef::Kind::Capability, out.capability_parts.size()});
    out.capability_parts.push_back(CapabilityPart{name->get<std::string>(), pack_floats(*data)});
    return ordered_json{{"type", "capability"}};
  }
  return error::fail(Kind::Other, {fmt::format("Unsupported content type: {}", type)});
}

}  // namespace

error::Result<MultimodalMessages> build_multimodal_messages(const ChatFormatter& formatter, const std::vector<ordered_json>& messages,
                                                            const std::optional<std::string>& instructions) {
  const auto& roles = formatter.control_tokens().roles;
  std::vector<std::string> role_set;
  if (roles.system) role_set.push_back("system");
  if (roles.agent) role_set.push_back("agent");
  if (roles.user) role_set.push_back("user");
  if (roles.tool) role_set.push_back("tool");

  MultimodalMessages out;
  if (instructions) {
    ordered_json m = ordered_json::object();
    m["role"] = roles.system ? "system" : "user";
    m["content"] = *instructions;
    out.messages.push_back(std::move(m));
  }
  for (size_t i = 0; i < messages.size(); ++i) {
    const ordered_json& msg = messages[i];
    if (!msg.is_object()) return error::fail(Kind::InvalidContent);
    const std::string role = normalize_role(msg, role_set);
    auto content_it = msg.find("content");
    const ordered_json null_content;
    const ordered_json& content = content_it == msg.end() ? null_content : *content_it;
    auto calls = msg.find("tool_calls");
    const bool has_calls = calls != msg.end();
    ordered_json expanded = ordered_json::object();
    expanded["role"] = role;
    if (content.is_null()) {
      if (!has_calls) continue;
      expanded["content"] = "";
    } else if (content.is_string()) {
      expanded["content"] = content;
    } else if (content.is_array()) {
      ordered_json parts = ordered_json::array();
      for (size_t j = 0; j < content.size(); ++j) {
        auto p = convert_part(content[j], j, i, out);
        if (!p) return std::unexpected(p.error());
        parts.push_back(std::move(*p));
      }
      expanded["content"] = std::move(parts);
    } else {
      return error::fail(Kind::InvalidContent);
    }
    if (has_calls) expanded["tool_calls"] = *calls;
    out.messages.push_back(std::move(expanded));
  }
  return out;
}

namespace {

struct Occurrence {
  size_t start;
  size_t end;
};

std::vector<Occurrence> find_all(std::string_view text, std::string_view token) {
  std::vector<Occurrence> out;
  if (token.empty()) return out;
  size_t pos = 0;
  while (true) {
    const size_t f = text.find(token, pos);
    if (f == std::string_view::npos) break;
    out.push_back({f, f + token.size()});
    pos = f + token.size();
  }
  return out;
}

}  // namespace

error::Result<std::vector<LayoutSegment>> build_multimodal_layout(std::string_view prompt, const std::vector<std::string>& images,
                                                                  const std::vector<CapabilityPart>& capability_parts,
                                                                  const std::vector<ContentPartRef>& content_order,
                                                                  std::string_view image_token, bool exclude_image_placeholder,
                                                                  std::optional<std::string_view> capability_token) {
  std::vector<LayoutSegment> layout;
  auto text_segment = [&](size_t from, size_t to) {
    if (to > from) layout.push_back(LayoutSegment{"text", std::nullopt, uint64_t(to - from)});
  };
  auto whole = [&]() -> error::Result<std::vector<LayoutSegment>> {
    text_segment(0, prompt.size());
    if (layout.empty()) return error::fail(Kind::EmptyRequest);
    return layout;
  };
  if (images.empty() && capability_parts.empty()) return whole();

  for (const auto& ref : content_order) {
    const size_t limit = ref.kind == ContentPartRef::Kind::Image ? images.size() : capability_parts.size();
    if (ref.index >= limit)
      return error::fail(Kind::Other, {fmt::format("Content order names {} {} but only {} were supplied",
                                                   ref.kind == ContentPartRef::Kind::Image ? "image" : "capability part",
                                                   ref.index, limit)});
  }

  const auto image_occ = find_all(prompt, image_token);
  if (image_occ.size() != images.size())
    return error::fail(Kind::PlaceholderMismatch, {std::to_string(image_occ.size()), std::to_string(images.size())});
  const auto cap_occ = find_all(prompt, capability_token.value_or(kDefaultCapabilityToken));
  auto image_cut = [&](const Occurrence& o) { return exclude_image_placeholder ? o.start : o.end; };
  auto image_segment = [&](size_t k) { layout.push_back(LayoutSegment{"image", std::nullopt, uint64_t(images[k].size())}); };
  auto cap_segment = [&](size_t n) {
    layout.push_back(LayoutSegment{"capability", capability_parts[n].name, uint64_t(capability_parts[n].payload.size())});
  };

  size_t pos = 0;
  if (!cap_occ.empty()) {
    if (cap_occ.size() != capability_parts.size())
      return error::fail(Kind::Other, {fmt::format("Mismatch between capability placeholders ({}) and capability parts ({})",
                                                   cap_occ.size(), capability_parts.size())});
    struct Item {
      Occurrence occ;
      bool image;
      size_t index;
    };
    std::vector<Item> items;
    for (size_t k = 0; k < image_occ.size(); ++k) items.push_back({image_occ[k], true, k});
    for (size_t n = 0; n < cap_occ.size(); ++n) items.push_back({cap_occ[n], false, n});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.occ.start < b.occ.start; });
    for (size_t k = 1; k < items.size(); ++k)
      if (items[k].occ.start < items[k - 1].occ.end)
        return error::fail(Kind::Other, {fmt::format("Image and capability placeholders overlap at bytes {} and {}",
                                                     items[k - 1].occ.start, items[k].occ.start)});
    for (const auto& it : items) {
      const size_t cut = it.image ? image_cut(it.occ) : it.occ.start;
      text_segment(pos, cut);
      if (it.image) image_segment(it.index);
      else cap_segment(it.index);
      pos = it.occ.end;
    }
    text_segment(pos, prompt.size());
  } else if (!content_order.empty()) {
    size_t next_image = 0;
    for (const auto& ref : content_order) {
      if (ref.kind == ContentPartRef::Kind::Image) {
        if (next_image >= image_occ.size())
          return error::fail(Kind::Other, {fmt::format("Content order names more images than the prompt has placeholders ({})",
                                                       image_occ.size())});
        const Occurrence& o = image_occ[next_image];
        text_segment(pos, image_cut(o));
        image_segment(ref.index);
        pos = o.end;
        ++next_image;
      } else {
        cap_segment(ref.index);
      }
    }
    text_segment(pos, prompt.size());
  } else {
    text_segment(0, prompt.size());
  }
  if (layout.empty()) return error::fail(Kind::EmptyRequest);
  return layout;
}

error::Result<LayoutSegment> LayoutSegment::from_json(const ordered_json& j) {
  auto bad = [&](const std::string& what) { return error::fail(Kind::Json, {what}); };
  if (!j.is_object()) return bad("invalid type, expected struct LayoutSegment");
  LayoutSegment s;
  auto kind = j.find("kind");
  if (kind == j.end()) return bad("missing field `kind`");
  if (!kind->is_string()) return bad("invalid type for `kind`, expected a string");
  s.kind = kind->get<std::string>();
  if (auto name = j.find("name"); name != j.end() && !name->is_null()) {
    if (!name->is_string()) return bad("invalid type for `name`, expected a string");
    s.name = name->get<std::string>();
  }
  auto length = j.find("length");
  if (length == j.end()) return bad("missing field `length`");
  if (!length->is_number_unsigned() && !(length->is_number_integer() && length->get<int64_t>() >= 0))
    return bad("invalid type for `length`, expected u64");
  s.length = length->get<uint64_t>();
  return s;
}

std::expected<PreparedPrompt, PrepareError> prepare_prompt(const ChatFormatter& formatter, const std::vector<ordered_json>& messages,
                                                           const PromptOptions& options) {
  using Stage = PrepareError::Stage;
  auto mm = build_multimodal_messages(formatter, messages, options.instructions);
  if (!mm) return std::unexpected(PrepareError{Stage::Multimodal, mm.error()});
  auto rendered = formatter.render_template(mm->messages, options.add_generation_prompt, options.reasoning, options.task, options.tools);
  if (!rendered) return std::unexpected(PrepareError{Stage::Render, rendered.error()});
  const auto& own = formatter.control_tokens().start_image_token;
  const bool exclude = !own || own->empty();
  auto layout = build_multimodal_layout(*rendered, mm->images, mm->capability_parts, mm->content_order,
                                        formatter.image_placeholder_token(), exclude, formatter.capability_placeholder_token());
  if (!layout) return std::unexpected(PrepareError{Stage::Multimodal, layout.error()});
  PreparedPrompt out;
  out.text = formatter.strip_template_placeholders(*rendered);
  out.images = std::move(mm->images);
  out.capability_parts = std::move(mm->capability_parts);
  out.layout = std::move(*layout);
  return out;
}

}  // namespace ambrel::formatter::multimodal
