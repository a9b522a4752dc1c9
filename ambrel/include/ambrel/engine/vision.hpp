#pragma once
// Helpers for the Moondream vision model family: the user message of a visual query (optional
// image, spatial references as capability parts, then the prompt), decoding of the engine's
// base64 size and coordinate payloads, and closing a grounded stretch of an answer.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ambrel/engine/requests.hpp"

namespace ambrel::client::moondream {

struct Point {
  double x = 0, y = 0;
};
struct Region {
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
using SpatialRef = std::variant<Point, Region>;

struct GroundingSpan {
  std::vector<std::pair<double, double>> points;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const GroundingSpan&) const = default;
};

struct MoondreamClient {
  // Always exactly one message. Non-finite coordinates cannot be written as JSON numbers and are
  // refused (Multimodal "Spatial reference coordinates must be finite").
  static std::expected<std::vector<ChatMessage>, ClientError> build_query_messages(
      const std::string& prompt, const std::optional<std::string>& image_url, const std::vector<SpatialRef>& refs);
  static std::expected<std::pair<double, double>, ClientError> decode_size(const std::string& payload);
  static std::expected<double, ClientError> decode_coordinate(const std::string& payload);
  static void finalize_grounding(std::vector<GroundingSpan>& spans, std::vector<std::string>& pending_text,
                                 std::vector<double>& pending_coords, std::optional<size_t>& span_start);
};

}  // namespace ambrel::client::moondream
