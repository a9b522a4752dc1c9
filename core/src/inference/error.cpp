/*
 * Classifies inference errors: it maps HTTP client failures to network errors, decides whether a
 * request may be tried again and words the error for people. The meaning of number_ depends on
 * kind_: a status code for ApiError, milliseconds for RateLimited.
 */
#include "core/inference/error.hpp"

#include <fmt/core.h>

#include "base/http_client.hpp"

namespace kivo::inference {

InferenceError InferenceError::from_http(const base::http::Error& error) {
  if (error.is_timeout()) return network("Request timed out");
  if (error.is_connect()) return network("Connection failed");
  return network(error.to_string());
}

bool InferenceError::is_transient() const {
  return kind_ == Kind::BackendUnavailable || kind_ == Kind::RateLimited || kind_ == Kind::Network;
}

bool InferenceError::is_retryable() const {
  // Checked first because a silent stream is reported as a network error, which would otherwise
  // pass as transient just below.
  if (silence_) return false;
  if (is_transient()) return true;
  if (kind_ != Kind::ApiError) return false;
  // Only reached for ApiError, where number_ is the status: 503 may be retried, 400 may not.
  return number_ == 408 || number_ == 409 || (number_ >= 500 && number_ <= 599);
}

std::string InferenceError::to_string() const {
  switch (kind_) {
    case Kind::MissingApiKey: return "No API key configured for " + provider_;
    case Kind::BackendUnavailable: return "Backend not available: " + message_;
    case Kind::ApiError: return fmt::format("API error: {} - {}", number_, message_);
    case Kind::RateLimited: return fmt::format("Rate limited, retry after {}ms", number_);
    case Kind::InsufficientQuota: return fmt::format("Insufficient quota for {}: {} (check billing/quota)", provider_, message_);
    case Kind::Network: return "Network error: " + message_;
    case Kind::InvalidRequest: return "Invalid request: " + message_;
    case Kind::StreamParse: return "Failed to parse stream: " + message_;
    case Kind::Cancelled: return "Request cancelled";
    case Kind::Internal: return "Internal error: " + message_;
  }
  return {};
}

}  // namespace kivo::inference
