#include "ambrel/engine/error.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fmt/core.h>
#include <nng/nng.h>

#include "base/fs.hpp"
#include "json_text.hpp"

namespace ambrel::error {
namespace {

constexpr std::array<const char*, 35> kNames = {
    "NotConnected", "InvalidResponse", "Nng", "Timeout", "ChannelClosed", "Json", "Serialization", "Io",
    "ModelNotFound", "ModelNotReady", "EmptyModelId", "MissingConfig", "DownloadFailed", "HfApiInit",
    "FormatterConfigNotFound", "FormatterProfileNotFound", "Template", "InvalidImageUrl", "InvalidBase64",
    "MissingContentType", "InvalidContent", "PlaceholderMismatch", "EmptyRequest", "LockFailed", "StartupFailed",
    "ShutdownFailed", "EngineClosed", "Http", "Network", "Integrity", "InvalidManifest", "NoBinaryForPlatform",
    "Extract", "Other", "Internal"};

// The debug form of a text: quoted, with the usual escapes.
std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default: out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

}  // namespace

Error Error::nng(int nng_error) {
  Error e{Kind::Nng, nng_strerror(nng_error)};
  e.code = nng_error;
  e.text2 = fmt::format("NngError({})", nng_error);
  return e;
}

Error Error::io(int os_errno) {
  Error e{Kind::Io, base::os_error_text(os_errno)};
  e.code = os_errno;
  e.text2 = fmt::format("Os {{ code: {}, message: {} }}", os_errno, debug_quoted(std::strerror(os_errno)));
  return e;
}

Error Error::json(std::string message) {
  Error e{Kind::Json, std::move(message)};
  e.text2 = fmt::format("Error({})", debug_quoted(e.text));
  return e;
}

Error Error::http(std::string message) {
  Error e{Kind::Http, std::move(message)};
  e.text2 = fmt::format("Error({})", debug_quoted(e.text));
  return e;
}

std::string Error::display() const {
  switch (kind) {
    case Kind::NotConnected: return "IPC client not connected";
    case Kind::InvalidResponse: return "Invalid response from QEB";
    case Kind::Nng: return "NNG error: " + text;
    case Kind::Timeout: return "Request timeout";
    case Kind::ChannelClosed: return "Channel closed";
    case Kind::Json: return "JSON error: " + text;
    case Kind::Serialization: return "Serialization error: " + text;
    case Kind::Io: return "IO error: " + text;
    case Kind::ModelNotFound: return "Model not found: " + text;
    case Kind::ModelNotReady: return "Model not ready: " + text;
    case Kind::EmptyModelId: return "Model identifier cannot be empty";
    case Kind::MissingConfig: return fmt::format("Model directory '{}' is missing config.json", text);
    case Kind::DownloadFailed: return fmt::format("Failed to download model '{}': {}", text, text2);
    case Kind::HfApiInit: return "Failed to initialize HuggingFace API: " + text;
    case Kind::FormatterConfigNotFound: return "Formatter config not found: " + text;
    case Kind::FormatterProfileNotFound: return "Formatter profile not found: " + text;
    case Kind::Template: return "Template error: " + text;
    case Kind::InvalidImageUrl: return "Invalid image data URL format";
    case Kind::InvalidBase64: return "Invalid base64-encoded image content";
    case Kind::MissingContentType: return fmt::format("Content part {} in message {} is missing a valid 'type'", count, count2);
    case Kind::InvalidContent: return "Message content must be a string or list of content parts";
    case Kind::PlaceholderMismatch:
      return fmt::format("Mismatch between image placeholders ({}) and supplied images ({})", count, count2);
    case Kind::EmptyRequest: return "Response request must include at least one content segment";
    case Kind::LockFailed: return "Failed to acquire lock: " + text;
    case Kind::StartupFailed: return "Engine startup failed: " + text;
    case Kind::ShutdownFailed: return "Engine shutdown failed: " + text;
    case Kind::EngineClosed: return "Engine already closed";
    case Kind::Http: return "HTTP error: " + text;
    case Kind::Network: return "Network error: " + text;
    case Kind::Integrity: return fmt::format("Integrity check failed: expected {}, got {}", text, text2);
    case Kind::InvalidManifest: return "Invalid manifest: " + text;
    case Kind::NoBinaryForPlatform: return "No compatible binary for this platform";
    case Kind::Extract: return "Extract error: " + text;
    case Kind::Other: return text;
    case Kind::Internal: return "Internal error: " + text;
  }
  return text;
}

std::string Error::debug() const {
  const std::string name = kNames[static_cast<size_t>(kind)];
  switch (kind) {
    case Kind::NotConnected: case Kind::InvalidResponse: case Kind::Timeout: case Kind::ChannelClosed:
    case Kind::EmptyModelId: case Kind::InvalidImageUrl: case Kind::InvalidBase64: case Kind::InvalidContent:
    case Kind::EmptyRequest: case Kind::EngineClosed: case Kind::NoBinaryForPlatform:
      return name;
    case Kind::Nng: case Kind::Json: case Kind::Io: case Kind::Http:
      return name + "(" + text2 + ")";
    case Kind::DownloadFailed: return fmt::format("{}({}, {})", name, debug_quoted(text), debug_quoted(text2));
    case Kind::Integrity: return fmt::format("{} {{ expected: {}, actual: {} }}", name, debug_quoted(text), debug_quoted(text2));
    case Kind::MissingContentType: case Kind::PlaceholderMismatch: return fmt::format("{}({}, {})", name, count, count2);
    default: return fmt::format("{}({})", name, debug_quoted(text));
  }
}

}  // namespace ambrel::error
