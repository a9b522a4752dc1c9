#pragma once
// The one error type of the inference providers. Ten kinds with fixed text forms; three of them
// (BackendUnavailable, RateLimited, Network) may pass on another try, and so may a refusal whose
// status says the server was busy or failed (408, 409, 5xx).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace base::http {
struct Error;
}

namespace kivo::inference {

class InferenceError {
 public:
  enum class Kind : uint8_t {
    MissingApiKey,
    BackendUnavailable,
    ApiError,
    RateLimited,
    InsufficientQuota,
    Network,
    InvalidRequest,
    StreamParse,
    Cancelled,
    Internal,
  };

  static InferenceError missing_api_key(std::string provider) { return {Kind::MissingApiKey, std::move(provider), {}, 0}; }
  static InferenceError backend_unavailable(std::string message) { return {Kind::BackendUnavailable, {}, std::move(message), 0}; }
  static InferenceError api_error(uint16_t status, std::string message) { return {Kind::ApiError, {}, std::move(message), status}; }
  // `provider` and `message` (the provider's own words, when it sent any) are for the user's line;
  // the text form names only the wait.
  static InferenceError rate_limited(uint64_t retry_after_ms, std::string provider = {}, std::string message = {}) {
    return {Kind::RateLimited, std::move(provider), std::move(message), retry_after_ms};
  }
  static InferenceError insufficient_quota(std::string provider, std::string message) {
    return {Kind::InsufficientQuota, std::move(provider), std::move(message), 0};
  }
  static InferenceError network(std::string message) { return {Kind::Network, {}, std::move(message), 0}; }
  static InferenceError invalid_request(std::string message) { return {Kind::InvalidRequest, {}, std::move(message), 0}; }
  static InferenceError stream_parse(std::string message) { return {Kind::StreamParse, {}, std::move(message), 0}; }
  static InferenceError cancelled() { return {Kind::Cancelled, {}, {}, 0}; }
  static InferenceError internal(std::string message) { return {Kind::Internal, {}, std::move(message), 0}; }

  // An HTTP client failure: "Request timed out" for a time-out (checked first), "Connection
  // failed" for a failure to connect, otherwise the client's own text.
  static InferenceError from_http(const base::http::Error& error);

  Kind kind() const { return kind_; }
  const std::string& provider() const { return provider_; }
  const std::string& message() const { return message_; }
  uint16_t status() const { return static_cast<uint16_t>(number_); }
  uint64_t retry_after_ms() const { return number_; }
  // BackendUnavailable, RateLimited and Network.
  bool is_transient() const;
  // What the official clients retry: the transient kinds, and an ApiError of status 408, 409 or
  // 500 to 599 (Anthropic's 529 "overloaded" included). A quota failure never passes on its own,
  // and neither does a provider that stayed silent for the whole bound: asking it again would
  // only make the user wait the bound once more.
  bool is_retryable() const;

  // A Network error of a provider that took the request and sent no event within the bound.
  bool is_silence() const { return silence_; }
  InferenceError as_silence() && {
    silence_ = true;
    return std::move(*this);
  }

  // The wait the server asked for (its retry-after headers) on a refused answer that is not a
  // RateLimited, whose own delay is retry_after_ms.
  std::optional<uint64_t> server_retry_after_ms() const { return server_retry_after_ms_; }
  InferenceError with_server_retry_after(std::optional<uint64_t> ms) && {
    server_retry_after_ms_ = ms;
    return std::move(*this);
  }

  // The provider that answered, for a refusal (ApiError) or a dropped connection (Network) whose
  // line names it; the text form is unchanged.
  InferenceError with_provider(std::string provider) && {
    provider_ = std::move(provider);
    return std::move(*this);
  }

  // "No API key configured for xai", "API error: 500 - body", "Rate limited, retry after 1000ms", ...
  std::string to_string() const;

  bool operator==(const InferenceError&) const = default;

 private:
  InferenceError(Kind k, std::string provider, std::string message, uint64_t number)
      : kind_(k), provider_(std::move(provider)), message_(std::move(message)), number_(number) {}
  Kind kind_;
  std::string provider_;
  std::string message_;
  uint64_t number_;  // status of ApiError, retry_after_ms of RateLimited
  std::optional<uint64_t> server_retry_after_ms_;
  bool silence_ = false;
};

template <class T>
using InferenceResult = std::expected<T, InferenceError>;

}  // namespace kivo::inference
