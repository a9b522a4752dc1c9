#include "ambrel/engine/vision.hpp"

#include <cmath>
#include <cstring>
#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "base/ids.hpp"

namespace ambrel::client::moondream {
namespace {

using ojson = nlohmann::ordered_json;

ojson capability(const char* name, double a, double b) {
  ojson part = ojson::object();
  part["type"] = "capability";
  part["name"] = name;
  part["data"] = ojson::array({a, b});
  return part;
}

std::unexpected<ClientError> multimodal(std::string text) {
  return std::unexpected(ClientError{ClientError::Kind::Multimodal, std::move(text)});
}

float f32le(const std::string& b, size_t at) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

std::expected<std::vector<ChatMessage>, ClientError> MoondreamClient::build_query_messages(
    const std::string& prompt, const std::optional<std::string>& image_url, const std::vector<SpatialRef>& refs) {
  ojson parts = ojson::array();
  if (image_url) {
    ojson img = ojson::object();
    img["type"] = "input_image";
    img["image_url"] = *image_url;
    parts.push_back(std::move(img));
  }
  for (const auto& r : refs) {
    if (const auto* p = std::get_if<Point>(&r)) {
      if (!std::isfinite(p->x) || !std::isfinite(p->y)) return multimodal("Spatial reference coordinates must be finite");
      parts.push_back(capability("coord", p->x, p->y));
    } else {
      const auto& g = std::get<Region>(r);
      if (!std::isfinite(g.x_min) || !std::isfinite(g.y_min) || !std::isfinite(g.x_max) || !std::isfinite(g.y_max))
        return multimodal("Spatial reference coordinates must be finite");
      parts.push_back(capability("coord", (g.x_min + g.x_max) / 2, (g.y_min + g.y_max) / 2));
      parts.push_back(capability("size", g.x_max - g.x_min, g.y_max - g.y_min));
    }
  }
  ojson text = ojson::object();
  text["type"] = "input_text";
  text["text"] = prompt;
  parts.push_back(std::move(text));
  ChatMessage m = ojson::object();
  m["role"] = "user";
  m["content"] = std::move(parts);
  return std::vector<ChatMessage>{std::move(m)};
}

std::expected<std::pair<double, double>, ClientError> MoondreamClient::decode_size(const std::string& payload) {
  auto bytes = base::base64_decode(payload);
  if (!bytes) return multimodal(fmt::format("Failed to decode base64: {}", bytes.error().message));
  if (bytes->size() != 8) return multimodal(fmt::format("Size payload must be 8 bytes; received {} bytes", bytes->size()));
  return std::pair<double, double>{f32le(*bytes, 0), f32le(*bytes, 4)};
}

std::expected<double, ClientError> MoondreamClient::decode_coordinate(const std::string& payload) {
  auto bytes = base::base64_decode(payload);
  if (!bytes) return multimodal(fmt::format("Failed to decode base64: {}", bytes.error().message));
  if (bytes->size() != 4)
    return multimodal(fmt::format("Coordinate payload must be 4 bytes; received {} bytes", bytes->size()));
  return static_cast<double>(f32le(*bytes, 0));
}

void MoondreamClient::finalize_grounding(std::vector<GroundingSpan>& spans, std::vector<std::string>& pending_text,
                                         std::vector<double>& pending_coords, std::optional<size_t>& span_start) {
  if (pending_coords.size() >= 2) {
    GroundingSpan span;
    size_t bytes = 0;
    for (const auto& t : pending_text) bytes += t.size();
    for (size_t i = 0; i + 1 < pending_coords.size(); i += 2) span.points.emplace_back(pending_coords[i], pending_coords[i + 1]);
    span.start = span_start.value_or(0);
    span.end = span.start + bytes;
    spans.push_back(std::move(span));
  }
  pending_text.clear();
  pending_coords.clear();
  span_start.reset();
}

}  // namespace ambrel::client::moondream
