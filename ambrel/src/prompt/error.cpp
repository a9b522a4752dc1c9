/*
 * Builds error values from a kind and a few texts, and turns them into two forms: a message for
 * people and a structured one that names the kind. The kind's display pattern drives both: the
 * constructor fills its {} slots once and stores the result, while debug() counts the same slots
 * later to decide how many values to print. The named factories go through wrapped() or straight
 * to the constructor, and wrapped() also keeps a ready debug text and a numeric code. A new kind
 * therefore needs an entry in both the name table and the pattern switch.
 */
#include "ambrel/prompt/error.hpp"

#include <array>
#include <cstring>
#include <fmt/core.h>

#include "base/fs.hpp"
#include "base/text.hpp"

namespace ambrel::error {
namespace {

// Entry i names the enumerator whose numeric value is i, because kind_name() indexes with the cast
// kind. The order must follow the declaration of Kind: a swapped pair still compiles but prints
// the wrong name.
constexpr std::array<std::string_view, 35> kNames = {
    "NotConnected", "InvalidResponse", "Nng", "Timeout", "ChannelClosed", "Json", "Serialization", "Io",
    "ModelNotFound", "ModelNotReady", "EmptyModelId", "MissingConfig", "DownloadFailed", "HfApiInit",
    "FormatterConfigNotFound", "FormatterProfileNotFound", "Template", "InvalidImageUrl", "InvalidBase64",
    "MissingContentType", "InvalidContent", "PlaceholderMismatch", "EmptyRequest", "LockFailed", "StartupFailed",
    "ShutdownFailed", "EngineClosed", "Http", "Network", "Integrity", "InvalidManifest", "NoBinaryForPlatform",
    "Extract", "Other", "Internal"};

// Kinds whose value stands for another layer's error, so debug() nests one level deeper for them,
// as in Json(Error(...)). Network is not among them and prints its text directly inside the
// parentheses.
bool wraps_facility(Kind kind) { return kind == Kind::Nng || kind == Kind::Json || kind == Kind::Io || kind == Kind::Http; }

}  // namespace

std::string_view display_pattern(Kind kind) {
  switch (kind) {
    case Kind::NotConnected: return "IPC client not connected";
    case Kind::InvalidResponse: return "Invalid response from QEB";
    case Kind::Nng: return "NNG error: {}";
    case Kind::Timeout: return "Request timeout";
    case Kind::ChannelClosed: return "Channel closed";
    case Kind::Json: return "JSON error: {}";
    case Kind::Serialization: return "Serialization error: {}";
    case Kind::Io: return "IO error: {}";
    case Kind::ModelNotFound: return "Model not found: {}";
    case Kind::ModelNotReady: return "Model not ready: {}";
    case Kind::EmptyModelId: return "Model identifier cannot be empty";
    case Kind::MissingConfig: return "Model directory '{}' is missing config.json";
    case Kind::DownloadFailed: return "Failed to download model '{}': {}";
    case Kind::HfApiInit: return "Failed to initialize HuggingFace API: {}";
    case Kind::FormatterConfigNotFound: return "Formatter config not found: {}";
    case Kind::FormatterProfileNotFound: return "Formatter profile not found: {}";
    case Kind::Template: return "Template error: {}";
    case Kind::InvalidImageUrl: return "Invalid image data URL format";
    case Kind::InvalidBase64: return "Invalid base64-encoded image content";
    case Kind::MissingContentType: return "Content part {} in message {} is missing a valid 'type'";
    case Kind::InvalidContent: return "Message content must be a string or list of content parts";
    case Kind::PlaceholderMismatch: return "Mismatch between image placeholders ({}) and supplied images ({})";
    case Kind::EmptyRequest: return "Response request must include at least one content segment";
    case Kind::LockFailed: return "Failed to acquire lock: {}";
    case Kind::StartupFailed: return "Engine startup failed: {}";
    case Kind::ShutdownFailed: return "Engine shutdown failed: {}";
    case Kind::EngineClosed: return "Engine already closed";
    case Kind::Http: return "HTTP error: {}";
    case Kind::Network: return "Network error: {}";
    case Kind::Integrity: return "Integrity check failed: expected {}, got {}";
    case Kind::InvalidManifest: return "Invalid manifest: {}";
    case Kind::NoBinaryForPlatform: return "No compatible binary for this platform";
    case Kind::Extract: return "Extract error: {}";
    case Kind::Other: return "{}";
    case Kind::Internal: return "Internal error: {}";
  }
  // The switch has no default label. A value cast from outside the listed kinds lands here and
  // shows its first value bare, as Other does.
  return "{}";
}

std::string_view kind_name(Kind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < kNames.size() ? kNames[i] : "Other";
}

// Copies the values before scanning the pattern, so callers may pass views of temporaries. A
// missing value leaves its slot empty, and surplus ones stay in values_ without being shown.
// DownloadFailed with "m" and "404" gives: Failed to download model 'm': 404.
Error::Error(Kind kind, std::initializer_list<std::string_view> values) : kind_(kind) {
  values_.reserve(values.size());
  for (auto v : values) values_.emplace_back(v);
  const std::string_view pattern = display_pattern(kind);
  auto it = values_.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      // Inserted text is not scanned again, so a value that itself contains {} appears literally.
      if (it != values_.end()) display_ += *it++;
      ++i;
    } else {
      display_ += pattern[i];
    }
  }
}

// The display text goes into the pattern's slot, while the debug text is kept aside for debug() to
// print in place of the quoted value.
Error Error::wrapped(Kind kind, std::string_view display, std::string debug, int code) {
  Error e(kind, {display});
  e.wrapped_debug_ = std::move(debug);
  e.code_ = code;
  return e;
}

Error Error::io(int os_errno) {
  // Doubled braces are literal ones in fmt, so errno 2 yields Os { code: 2, message: ... }, which
  // debug() then puts inside Io(...).
  return wrapped(Kind::Io, base::os_error_text(os_errno),
                 fmt::format("Os {{ code: {}, message: {} }}", os_errno, base::debug_quoted(std::strerror(os_errno))), os_errno);
}

Error Error::json(std::string_view message) { return wrapped(Kind::Json, message, fmt::format("Error({})", base::debug_quoted(message))); }

Error Error::http(std::string_view message) { return wrapped(Kind::Http, message, fmt::format("Error({})", base::debug_quoted(message))); }

Error Error::missing_content_type(uint64_t part, uint64_t message) {
  // The to_string temporaries live until the end of the full expression, and by then the
  // constructor has copied them.
  return Error(Kind::MissingContentType, {std::to_string(part), std::to_string(message)});
}

Error Error::placeholder_mismatch(uint64_t placeholders, uint64_t images) {
  return Error(Kind::PlaceholderMismatch, {std::to_string(placeholders), std::to_string(images)});
}

const std::string& Error::detail() const {
  // A reference is returned, so the empty case needs a string that outlives the call.
  static const std::string kNone;
  return values_.empty() ? kNone : values_.front();
}

std::string Error::debug() const {
  const std::string_view name = kind_name(kind_);
  size_t slots = 0;
  for (size_t at = display_pattern(kind_).find("{}"); at != std::string_view::npos;
       at = display_pattern(kind_).find("{}", at + 2))
    ++slots;
  // A pattern without slots prints the name alone, for example Timeout, even if values were
  // supplied.
  if (slots == 0) return std::string(name);
  std::vector<std::string> values = values_;
  // From here on there is one value per slot: missing ones become empty and extras are dropped.
  // This is what makes values[0], and values[1] for Integrity, valid to index.
  values.resize(slots);
  if (wraps_facility(kind_)) {
    if (!wrapped_debug_.empty()) return fmt::format("{}({})", name, wrapped_debug_);
    // Made from a text alone: the facility's error shows as a custom error holding that text.
    if (kind_ == Kind::Io) return fmt::format("Io(Custom {{ kind: Other, error: {} }})", base::debug_quoted(values[0]));
    return fmt::format("{}(Error({}))", name, base::debug_quoted(values[0]));
  }
  if (kind_ == Kind::Integrity)
    return fmt::format("{} {{ expected: {}, actual: {} }}", name, base::debug_quoted(values[0]), base::debug_quoted(values[1]));
  // These two kinds hold numbers turned into text, so they print bare, as in
  // PlaceholderMismatch(2, 1), where other values are quoted.
  const bool counts = kind_ == Kind::MissingContentType || kind_ == Kind::PlaceholderMismatch;
  std::string out(name);
  out += '(';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += counts ? values[i] : base::debug_quoted(values[i]);
  }
  out += ')';
  return out;
}

}  // namespace ambrel::error
