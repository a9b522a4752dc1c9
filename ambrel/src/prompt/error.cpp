#include "ambrel/prompt/error.hpp"

namespace ambrel::formatter::error {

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
  return "{}";
}

Error::Error(Kind kind, std::initializer_list<std::string_view> values) : kind_(kind) {
  if (values.size() > 0) detail_ = std::string(*values.begin());
  for (auto v : values) values_.emplace_back(v);
  const std::string_view pattern = display_pattern(kind);
  auto it = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (it != values.end()) message_ += *it++;
      ++i;
    } else {
      message_ += pattern[i];
    }
  }
}

}  // namespace ambrel::formatter::error
