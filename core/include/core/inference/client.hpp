#pragma once
// The one front through which the core runs a model: routes a request to the local engine or a
// cloud wire format, sends it, classifies a refusal, retries what may pass on another try, and
// hands back an InferenceStream. Also lists a cloud provider's models.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/inference/credentials.hpp"
#include "core/inference/error.hpp"
#include "core/inference/stream.hpp"
#include "core/inference/types.hpp"

namespace base::http {
class Client;
struct Request;
}

namespace kivo::inference {

// The local engine as the client sees it. The engine provider (launch, lease, readiness, the
// local client) implements it; the client only asks whether it is connected and streams through it.
class LocalEngine {
 public:
  virtual ~LocalEngine() = default;
  virtual bool is_connected() const = 0;
  // BackendUnavailable "QEB not connected" when no local client is held.
  virtual InferenceResult<InferenceStream> stream(const InferenceRequest& request, std::stop_token stop) = 0;
};

// Where each provider's API lives. A provider's key is sent only to the origins (scheme, host,
// port) listed for it, and only over https or plain http to a loopback host. The first entry is
// the provider's default base. A provider id with no entry (a gateway the user added) may use the
// model's own endpoint.
struct ProviderBases {
  std::map<std::string, std::vector<std::string>, std::less<>> bases = {
      {"openai", {"https://api.openai.com"}},
      {"anthropic", {"https://api.anthropic.com"}},
      {"google", {"https://generativelanguage.googleapis.com"}},
      {"xai", {"https://api.x.ai"}},
  };
  // The base address the user set for a provider (its Base URL in Attic > Intelligence: a gateway
  // or a regional endpoint in front of it), asked at each request; none keeps the listed ones.
  // A request without an endpoint of its own goes there, and the provider's key may go there.
  std::function<std::optional<std::string>(std::string_view provider)> user_base;
};

struct ClientSettings {
  ProviderBases providers;
  // For a whole model listing.
  std::chrono::milliseconds request_timeout{300'000};
  // The one bound for a provider that took a streamed request and says nothing: from the send
  // until its first event, and then between two events. Silence is counted in events, not bytes
  // (a server that trickles bytes and no event is silent), and a live stream is never cut by its
  // length. The providers' streams start at once (OpenAI's response.created, Anthropic's
  // message_start, Gemini's first chunk) and keep sending events while a model reasons, so two
  // minutes without one is a server that hangs: it is not asked again, and its line comes within
  // the bound.
  std::chrono::milliseconds silence_timeout{120'000};
  std::chrono::milliseconds connect_timeout{30'000};
  // Waits between attempts; tests inject one that records instead of sleeping. The default
  // sleeps, ending early when `stop` is requested.
  std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;
  // A number in [0, 1) per wait that takes up to a quarter off it, so that clients refused at
  // the same moment do not come back together. Default: random; tests fix it.
  std::function<double()> jitter;
  // The name Attic shows for a provider id ("xai": "xAI"), asked for every line the user reads
  // that names one; none (or no function) names it by its id.
  std::function<std::optional<std::string>(std::string_view provider)> provider_name;
};

// The waits between attempts, as the official SDKs compute them: 0.5 s doubled per retry made,
// at most 8 s, less the jitter's share; a wait the server asked for is taken instead when it is
// no longer than 60 s.
struct RetryBackoff {
  std::chrono::milliseconds initial{500};
  std::chrono::milliseconds longest{8000};
  std::chrono::milliseconds longest_server_wait{60'000};
};
// `retries_made` is 0 before the first retry; `jitter` is in [0, 1). The server's wait is a
// RateLimited's retry_after_ms, or another error's server_retry_after_ms.
std::chrono::milliseconds retry_delay(const InferenceError& error, uint32_t retries_made, double jitter, const RetryBackoff& backoff = {});
// Whether the error's server asked for a longer wait (a RateLimited's retry_after_ms, or another
// error's server_retry_after_ms) than `backoff.longest_server_wait`: such a failure is given up at
// once, with the wait it asked for, never retried sooner.
bool asks_longer_wait(const InferenceError& error, const RetryBackoff& backoff = {});
// A uniformly drawn jitter.
double random_jitter();
// The wait a refused answer asks for, from its "retry-after-ms" header (milliseconds) or else its
// "retry-after" header (seconds, or an HTTP date measured from `now`); none when neither reads.
std::optional<uint64_t> retry_after_from_headers(std::optional<std::string_view> retry_after_ms, std::optional<std::string_view> retry_after,
                                                 std::chrono::system_clock::time_point now);

// True when the model's auth provider is "ambrel" in any ASCII letter case.
bool is_local_ambrel_model(const ModelId& model);

// Who a line about a model's requests names, as the client's own failure lines do: the provider as
// the user knows it and the address its requests go to ("Anthropic at https://api.anthropic.com"),
// the provider alone when it has none (the local engine, a provider without a base).
std::string asked_at(const ClientSettings& settings, const ModelId& model);

class InferenceClient {
 public:
  static InferenceResult<std::shared_ptr<InferenceClient>> create(std::shared_ptr<CredentialStore> credentials,
                                                                  ClientSettings settings = {},
                                                                  std::shared_ptr<LocalEngine> local = nullptr);

  // Routes once, then tries up to three times while the failure is retryable (408, 409, 429,
  // 5xx, a network failure, the local engine away; never a provider silent for the bound),
  // waiting as `retry_delay` says. Nothing is retried once a stream has been returned. A stop
  // request ends the wait with Cancelled.
  InferenceResult<InferenceStream> stream(InferenceRequest request, std::stop_token stop = {}) const;
  // One attempt, without retries: for a caller that retries itself and shows its waits (a party
  // turn).
  InferenceResult<InferenceStream> stream_once(InferenceRequest request, std::stop_token stop = {}) const;

  // The model ids a cloud account can use, in the provider's order. `base_url` is used by the two
  // OpenAI-style formats only.
  InferenceResult<std::vector<std::string>> list_models(std::string_view provider, ApiFormat format,
                                                        const std::optional<std::string>& base_url,
                                                        std::stop_token stop = {}) const;
  // The model ids an endpoint that takes no key serves (a local engine the user connected): the
  // format's list request under `base_url` (http or https), with no key in any header. `provider`
  // only names the endpoint in errors.
  InferenceResult<std::vector<std::string>> list_keyless_models(std::string_view provider, ApiFormat format,
                                                                std::string_view base_url, std::stop_token stop = {}) const;

  bool has_credentials(std::string_view provider) const { return credentials_->has(provider); }
  // The store's list, with "ambrel" in front while the local engine is connected.
  std::vector<std::string> configured_providers() const;
  bool is_ambrel_available() const { return local_ && local_->is_connected(); }

 private:
  InferenceClient(std::shared_ptr<CredentialStore> credentials, ClientSettings settings, std::shared_ptr<LocalEngine> local);
  InferenceResult<InferenceStream> attempt(const InferenceRequest& request, bool local, std::stop_token stop) const;
  InferenceResult<InferenceStream> stream_openai_style(const InferenceRequest& request, std::stop_token stop) const;
  InferenceResult<InferenceStream> stream_messages(const InferenceRequest& request, std::stop_token stop) const;
  InferenceResult<InferenceStream> stream_generate_content(const InferenceRequest& request, std::stop_token stop) const;
  // Sends a model listing and reads its answer in the format's shape and error wording.
  InferenceResult<std::vector<std::string>> fetch_models(base::http::Request req, const std::string& provider, ApiFormat format,
                                                         std::stop_token stop) const;
  // The provider's default base, checked to be an address its key may go to.
  InferenceResult<std::string> provider_base(std::string_view provider) const;
  InferenceResult<std::string> checked_base(std::string_view provider, const std::optional<std::string>& endpoint) const;
  // The provider as the user knows it (`ClientSettings::provider_name`), else its id.
  std::string shown_name(std::string_view provider) const;

  std::shared_ptr<CredentialStore> credentials_;
  ClientSettings settings_;
  std::shared_ptr<LocalEngine> local_;
  std::shared_ptr<base::http::Client> http_;
};

}  // namespace kivo::inference
