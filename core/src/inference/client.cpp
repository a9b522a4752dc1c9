#include "core/inference/client.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <random>
#include <system_error>

#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "core/content/html_text.hpp"
#include "cloud/json_util.hpp"
#include "core/inference/cloud/formats.hpp"
#include "core/inference/cloud/stream_tasks.hpp"
#include "core/inference/one_line.hpp"

namespace kivo::inference {

namespace {

constexpr std::string_view kLogTarget = "kivo::inference::client";
constexpr int kMaxAttempts = 3;
constexpr uint64_t kRateLimitDelayMs = 1000;
// A refusal's body is kept for its message only: its start is enough, and a server whose error
// never ends costs no more than this.
constexpr uint64_t kErrorBodyBytes = 64u << 10;

struct Origin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const Origin&) const = default;
};

// A base address with credentials in it has no origin: keys go only to plain origins.
std::optional<Origin> origin_of(std::string_view url) {
  const auto u = base::parse_url(url);
  if (!u || u->userinfo) return std::nullopt;
  return Origin{u->scheme, u->authority_host(), u->effective_port()};
}

std::string trim_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

void default_sleep(std::chrono::milliseconds d, std::stop_token stop) { (void)base::http::wait_unless_stopped(d, stop); }

// The longest a refused answer's words may be in the line the user reads: a failure line stays
// one short line, whatever the server sent.
constexpr size_t kShownMessageBytes = 600;
constexpr size_t kShownLineBytes = 200;

// The length of `text` without a last character the cut left incomplete: a lead byte with fewer
// continuation bytes after it than it announces goes with them; a complete character stays.
size_t whole_characters(std::string_view text) {
  size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80 && text.size() - start < 3) --start;
  if (start == 0) return text.size();
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  const size_t have = text.size() - (start - 1);
  return length > 1 && have < length ? start - 1 : text.size();
}

}  // namespace

std::string one_line(std::string_view text, size_t max) {
  std::string line;
  line.reserve(std::min(text.size(), max));
  for (char c : text) {
    if (line.size() >= max) break;
    line.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  }
  if (line.size() < text.size()) {
    line.resize(whole_characters(line));
    line = base::utf8_lossy(line) + "…";
  } else {
    line = base::utf8_lossy(line);
  }
  return line;
}

namespace {

// A refused answer as read: its status, the start of its body, the body's type and the wait its
// headers ask for, if any.
struct Refused {
  int status = 0;
  std::string body;
  std::string type;
  std::optional<uint64_t> asked_wait;
};

// A body that is an HTML page: so typed, or, untyped or mistyped as text, opening as one.
bool is_html(std::string_view type, std::string_view body) {
  const std::string media = base::ascii_lower(base::trim_unicode(type.substr(0, type.find(';'))));
  if (media == "text/html" || media == "application/xhtml+xml") return true;
  if (!media.empty() && media != "text/plain") return false;
  const std::string start = base::ascii_lower(base::trim_unicode(body.substr(0, 256)).substr(0, 14));
  return start.starts_with("<!doctype html") || start.starts_with("<html");
}

// What a refused answer says to the user: the provider's own message (error.message) when its
// body is the JSON error object the APIs answer with, or a body of one short line of words; else
// the body summed up as its type and its first line, cut (an HTML page or an endless body after a
// 500 is never kept whole).
std::string readable(const Refused& r) {
  if (auto m = messages::parse_error_message(r.body)) return one_line(base::trim_unicode(*m), kShownMessageBytes);
  std::string_view rest = r.body;
  std::string_view first;
  while (!rest.empty() && first.empty()) {
    const size_t nl = rest.find('\n');
    first = base::trim_unicode(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  // No words at all: the status alone says it. A short line of plain words is the server's
  // message as it is.
  if (first.empty()) return {};
  // A page (a proxy's or a gateway's error page) says what happened in its title.
  if (is_html(r.type, r.body)) {
    if (auto heading = content::html_heading(r.body)) return fmt::format("an HTML page titled \"{}\"", one_line(*heading, kShownLineBytes));
    return "an HTML page without a title";
  }
  if (first.size() == base::trim_unicode(r.body).size() && first.size() <= kShownLineBytes && first.front() != '<')
    return one_line(first, kShownLineBytes);
  const std::string type = r.type.empty() ? std::string("untyped") : one_line(base::trim_unicode(r.type.substr(0, r.type.find(';'))), 60);
  return fmt::format("{} body: {}", type, one_line(first, kShownLineBytes));
}

InferenceError refused_answer(const Refused& r, const std::string& provider) {
  return InferenceError::api_error(static_cast<uint16_t>(r.status), readable(r)).with_server_retry_after(r.asked_wait).with_provider(provider);
}

// A refused answer of one of the two OpenAI-style formats.
InferenceError classify_openai(const Refused& r, const std::string& provider) {
  auto [code, message] = chat_completions::parse_error_code_and_message(r.body);
  const std::string quota_message = message ? *message : r.body;
  const bool quota_code = code && *code == "insufficient_quota";
  // The words kept are bounded, as every refusal's are.
  const auto quota = [&] { return InferenceError::insufficient_quota(provider, message ? one_line(*message, kShownMessageBytes) : readable(r)); };
  if (r.status == 429) {
    if (quota_code) return quota();
    return InferenceError::rate_limited(r.asked_wait.value_or(kRateLimitDelayMs), provider, readable(r));
  }
  if (r.status == 403 && (quota_code || chat_completions::has_quota_or_billing_message(quota_message))) return quota();
  return refused_answer(r, provider);
}

// A refused answer of the messages format: only 429 is examined for quota.
InferenceError classify_429_only(const Refused& r, const std::string& provider, bool (*quota)(std::string_view)) {
  if (r.status == 429) {
    const std::string message = messages::parse_error_message(r.body).value_or(r.body);
    if (quota(message)) return InferenceError::insufficient_quota(provider, readable(r));
    return InferenceError::rate_limited(r.asked_wait.value_or(kRateLimitDelayMs), provider, readable(r));
  }
  return refused_answer(r, provider);
}

// A refused answer of the generate-content format: a 429 is a quota or a rate limit as its
// RESOURCE_EXHAUSTED details say (its message names the quota in both cases).
InferenceError classify_generate_content(const Refused& r, const std::string& provider) {
  if (r.status == 429) {
    const auto exhaustion = generate_content::read_exhaustion(r.body);
    if (exhaustion.quota) return InferenceError::insufficient_quota(provider, readable(r));
    return InferenceError::rate_limited(exhaustion.retry_after_ms.value_or(r.asked_wait.value_or(kRateLimitDelayMs)), provider, readable(r));
  }
  return refused_answer(r, provider);
}

// A non-negative decimal number, whole or with a fraction; none for anything else.
std::optional<double> decimal(std::string_view s) {
  s = base::trim_unicode(s);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<uint64_t> asked_wait(const base::http::Response& resp) {
  return retry_after_from_headers(resp.header("retry-after-ms"), resp.header("retry-after"), std::chrono::system_clock::now());
}

// The refused answer `resp`, its body read up to the bound.
std::expected<Refused, InferenceError> read_refused(base::http::Response& resp, std::stop_token stop) {
  Refused r;
  r.status = resp.status();
  r.asked_wait = asked_wait(resp);
  if (auto type = resp.header("content-type")) r.type = std::string(*type);
  auto text = resp.read_prefix(kErrorBodyBytes, stop);
  if (!text && text.error().is_cancelled()) return std::unexpected(InferenceError::cancelled());
  if (text) r.body = std::move(text->text);
  return r;
}

// "60 s", "5 min": a limit as the user reads it.
std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = static_cast<uint64_t>(std::max<int64_t>(limit.count(), 0));
  if (ms < 1000) return fmt::format("{} ms", ms);
  if (ms >= 120'000 && ms % 60'000 == 0) return fmt::format("{} min", ms / 60'000);
  return fmt::format("{} s", std::max<uint64_t>((ms + 999) / 1000, 1));
}

// Where a request went, as the user can check it: the scheme and authority of its address.
std::string address_of(std::string_view url) {
  const auto u = base::parse_url(url);
  if (!u) return std::string(url.substr(0, url.find('?')));
  return fmt::format("{}://{}", u->scheme, u->authority);
}

// The HTTP client's words for a failed connection, in the user's: "connection refused".
std::string connect_reason(const base::http::Error& e) {
  const std::string& m = e.message;
  if (e.os_errno != 0) {
    std::string reason = std::generic_category().message(e.os_errno);
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
  }
  if (m.starts_with("Couldn't resolve host") || m.starts_with("Could not resolve host")) return "its name could not be resolved";
  if (m.starts_with("SSL connect error")) return "the secure connection could not be set up";
  const size_t colon = m.rfind(": ");
  std::string reason(base::trim_unicode(colon == std::string::npos ? std::string_view(m) : std::string_view(m).substr(colon + 2)));
  if (reason.empty()) return "the connection failed";
  if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) && std::islower(static_cast<unsigned char>(reason[1])))
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// Who a silence line names: the provider and where it was asked.
std::string silent_who(std::string_view provider, std::string_view url) { return fmt::format("{} at {}", provider, address_of(url)); }

// A provider that took the request and said nothing within the bound: who, where, how long.
std::string silence_text(std::string_view provider, std::string_view url, std::chrono::milliseconds limit) {
  return fmt::format("{}: no answer within {}", silent_who(provider, url), limit_text(limit));
}

// A request that got no answer: which provider, at which address, and why, or how long it waited.
InferenceError transport_failure(const base::http::Error& e, const std::string& provider, std::string_view url, const ClientSettings& settings,
                                 std::chrono::milliseconds answer_limit) {
  if (e.is_cancelled()) return InferenceError::cancelled();
  std::string line;
  if (e.is_timeout() && e.connect_phase)
    line = fmt::format("could not reach {} at {}: no connection within {}", provider, address_of(url), limit_text(settings.connect_timeout));
  else if (e.is_timeout()) return InferenceError::network(silence_text(provider, url, answer_limit)).with_provider(provider).as_silence();
  else if (e.is_connect()) line = fmt::format("could not reach {} at {}: {}", provider, address_of(url), connect_reason(e));
  else return InferenceError::from_http(e).with_provider(provider);
  return InferenceError::network(std::move(line)).with_provider(provider);
}

}  // namespace

std::optional<uint64_t> retry_after_from_headers(std::optional<std::string_view> retry_after_ms, std::optional<std::string_view> retry_after,
                                                 std::chrono::system_clock::time_point now) {
  if (retry_after_ms)
    if (auto ms = decimal(*retry_after_ms); ms && *ms < 1e15) return static_cast<uint64_t>(std::llround(*ms));
  if (!retry_after) return std::nullopt;
  const auto wait = base::http::retry_after_wait(*retry_after, now);
  if (!wait) return std::nullopt;
  return static_cast<uint64_t>(wait->count());
}

namespace {
std::optional<uint64_t> asked_wait_of(const InferenceError& error) {
  if (error.kind() == InferenceError::Kind::RateLimited) return error.retry_after_ms();
  return error.server_retry_after_ms();
}
}  // namespace

bool asks_longer_wait(const InferenceError& error, const RetryBackoff& backoff) {
  const auto asked = asked_wait_of(error);
  return asked && *asked > static_cast<uint64_t>(backoff.longest_server_wait.count());
}

std::chrono::milliseconds retry_delay(const InferenceError& error, uint32_t retries_made, double jitter, const RetryBackoff& backoff) {
  const std::optional<uint64_t> asked = asked_wait_of(error);
  if (asked && *asked <= static_cast<uint64_t>(backoff.longest_server_wait.count())) return std::chrono::milliseconds(*asked);
  const double grown = static_cast<double>(backoff.initial.count()) * std::pow(2.0, std::min<uint32_t>(retries_made, 30));
  const double capped = std::min(grown, static_cast<double>(backoff.longest.count()));
  const double j = std::clamp(jitter, 0.0, 1.0);
  return std::chrono::milliseconds(std::llround(capped * (1.0 - 0.25 * j)));
}

double random_jitter() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

bool is_local_ambrel_model(const ModelId& model) {
  return model.auth_provider && base::ascii_lower(*model.auth_provider) == "ambrel";
}

InferenceClient::InferenceClient(std::shared_ptr<CredentialStore> credentials, ClientSettings settings, std::shared_ptr<LocalEngine> local)
    : credentials_(std::move(credentials)), settings_(std::move(settings)), local_(std::move(local)) {
  if (!settings_.sleep) settings_.sleep = default_sleep;
  if (!settings_.jitter) settings_.jitter = random_jitter;
  base::http::Options o;
  o.connect_timeout = settings_.connect_timeout;
  o.head_timeout = settings_.request_timeout;
  http_ = std::make_shared<base::http::Client>(std::move(o));
}

InferenceResult<std::shared_ptr<InferenceClient>> InferenceClient::create(std::shared_ptr<CredentialStore> credentials, ClientSettings settings,
                                                                          std::shared_ptr<LocalEngine> local) {
  if (!credentials) return std::unexpected(InferenceError::invalid_request("A credential store is required"));
  return std::shared_ptr<InferenceClient>(new InferenceClient(std::move(credentials), std::move(settings), std::move(local)));
}

std::vector<std::string> InferenceClient::configured_providers() const {
  std::vector<std::string> ids = credentials_->list_configured();
  if (is_ambrel_available() && std::find(ids.begin(), ids.end(), "ambrel") == ids.end()) ids.insert(ids.begin(), "ambrel");
  return ids;
}

namespace {
// The base the user set for the provider, none when it is blank or unset.
std::optional<std::string> user_base_of(const ProviderBases& bases, std::string_view provider) {
  if (!bases.user_base) return std::nullopt;
  if (auto b = bases.user_base(provider); b && !base::trim_unicode(*b).empty()) return std::string(base::trim_unicode(*b));
  return std::nullopt;
}

// Where a request for the provider goes: the model's own endpoint, else the user's base, else the
// provider's default; none without any.
std::optional<std::string> chosen_base(const ProviderBases& bases, std::string_view provider, const std::optional<std::string>& endpoint) {
  if (endpoint) return *endpoint;
  if (auto user = user_base_of(bases, provider)) return user;
  if (const auto configured = bases.bases.find(provider); configured != bases.bases.end() && !configured->second.empty())
    return configured->second.front();
  return std::nullopt;
}

std::string shown_provider(const ClientSettings& settings, std::string_view provider) {
  if (settings.provider_name)
    if (auto name = settings.provider_name(provider); name && !base::trim_unicode(*name).empty()) return std::string(base::trim_unicode(*name));
  return std::string(provider);
}

// The provider whose key and base a model's requests use, as each wire format picks it.
std::string provider_of(const ModelId& model) {
  switch (model.api_format) {
    case ApiFormat::Messages: return "anthropic";
    case ApiFormat::GenerateContent: return "google";
    case ApiFormat::Responses:
    case ApiFormat::ChatCompletions: break;
  }
  return model.auth_provider.value_or("openai");
}
}  // namespace

std::string asked_at(const ClientSettings& settings, const ModelId& model) {
  if (is_local_ambrel_model(model)) return shown_provider(settings, "ambrel");
  const std::string provider = provider_of(model);
  const std::string name = shown_provider(settings, provider);
  const auto base = chosen_base(settings.providers, provider, model.endpoint);
  return base ? fmt::format("{} at {}", name, address_of(*base)) : name;
}

InferenceResult<std::string> InferenceClient::checked_base(std::string_view provider, const std::optional<std::string>& endpoint) const {
  const auto configured = settings_.providers.bases.find(provider);
  const bool has_config = configured != settings_.providers.bases.end() && !configured->second.empty();
  const std::optional<std::string> user = user_base_of(settings_.providers, provider);
  const std::optional<std::string> chosen = chosen_base(settings_.providers, provider, endpoint);
  std::string base;
  if (chosen) base = *chosen;
  else return std::unexpected(InferenceError::invalid_request(fmt::format("No base address configured for provider {}", shown_name(provider))));
  const auto origin = origin_of(base);
  if (!origin) return std::unexpected(InferenceError::invalid_request(fmt::format("Invalid base address for provider {}", shown_name(provider))));
  const std::string shown = fmt::format("{}://{}:{}", origin->scheme, origin->host, origin->port);
  if (!(origin->scheme == "https" || (origin->scheme == "http" && base::http::is_loopback_host(origin->host))))
    return std::unexpected(InferenceError::invalid_request(fmt::format("Refusing to send the API key of {} to {}: only https or loopback http is allowed", shown_name(provider), shown)));
  if (has_config) {
    bool allowed = false;
    for (const auto& b : configured->second)
      if (origin_of(b) == origin) allowed = true;
    if (user && origin_of(*user) == origin) allowed = true;
    if (!allowed)
      return std::unexpected(InferenceError::invalid_request(
          fmt::format("Refusing to send the API key of {} to {}: not one of its configured base addresses", shown_name(provider), shown)));
  }
  return trim_slashes(std::move(base));
}

InferenceResult<std::string> InferenceClient::provider_base(std::string_view provider) const { return checked_base(provider, std::nullopt); }

std::string InferenceClient::shown_name(std::string_view provider) const { return shown_provider(settings_, provider); }

InferenceResult<InferenceStream> InferenceClient::stream(InferenceRequest request, std::stop_token stop) const {
  drop_unsupported_parameters(request);
  const bool local = is_ambrel_available() && is_local_ambrel_model(request.model);
  const std::string model_name = request.model.name;
  for (int n = 0;; ++n) {
    auto r = attempt(request, local, stop);
    if (r) return r;
    // A wait longer than Kivo waits ends the request now, with that wait: no quick retry.
    if (!r.error().is_retryable() || n + 1 >= kMaxAttempts || asks_longer_wait(r.error())) return r;
    const std::chrono::milliseconds delay = retry_delay(r.error(), static_cast<uint32_t>(n), settings_.jitter());
    base::log::debug(kLogTarget, "retrying inference stream after retryable error api_format={} model={} attempt={} max_attempts={} retry_delay_ms={} error={}",
                     to_string(request.model.api_format), model_name, n + 1, kMaxAttempts, delay.count(), r.error().to_string());
    settings_.sleep(delay, stop);
    if (stop.stop_requested()) return std::unexpected(InferenceError::cancelled());
  }
}

InferenceResult<InferenceStream> InferenceClient::stream_once(InferenceRequest request, std::stop_token stop) const {
  drop_unsupported_parameters(request);
  return attempt(request, is_ambrel_available() && is_local_ambrel_model(request.model), stop);
}

InferenceResult<InferenceStream> InferenceClient::attempt(const InferenceRequest& request, bool local, std::stop_token stop) const {
  if (local) return local_->stream(request, stop);
  switch (request.model.api_format) {
    case ApiFormat::Responses:
    case ApiFormat::ChatCompletions: return stream_openai_style(request, stop);
    case ApiFormat::Messages: return stream_messages(request, stop);
    case ApiFormat::GenerateContent: return stream_generate_content(request, stop);
  }
  return std::unexpected(InferenceError::internal("unknown wire format"));
}

namespace {

// Posts the body and starts streaming on a success status; a refusal's body is read (up to the
// bound) and classified by `classify`.
template <class Classify>
InferenceResult<InferenceStream> post_and_stream(const base::http::Client& http, const ClientSettings& settings, std::string url,
                                                 std::vector<base::http::Header> headers, std::string body, const ModelId& model,
                                                 const std::string& provider, std::stop_token stop, Classify&& classify) {
  base::http::Request req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = std::move(headers);
  req.headers.push_back({"content-type", "application/json"});
  req.body = std::move(body);
  req.head_timeout = settings.silence_timeout;
  req.idle_timeout = settings.silence_timeout;
  const std::string address = req.url;
  // The bound runs from the send: headers that come late leave the first event less time.
  const StreamSilence silence{settings.silence_timeout, std::chrono::steady_clock::now() + settings.silence_timeout,
                              silent_who(provider, address), limit_text(settings.silence_timeout)};
  auto resp = http.send(std::move(req), stop);
  if (!resp) return std::unexpected(transport_failure(resp.error(), provider, address, settings, settings.silence_timeout));
  const int status = resp->status();
  if (status >= 200 && status <= 299) return spawn_cloud_stream(std::move(*resp), model.api_format, model.name, provider, silence);
  auto refused = read_refused(*resp, stop);
  if (!refused) return std::unexpected(refused.error());
  return std::unexpected(classify(*refused));
}

}  // namespace

InferenceResult<InferenceStream> InferenceClient::stream_openai_style(const InferenceRequest& request, std::stop_token stop) const {
  const std::string provider = request.model.auth_provider.value_or("openai");
  const std::string name = shown_name(provider);
  auto key = credentials_->get(provider);
  if (!key) return std::unexpected(InferenceError::missing_api_key(name));
  auto base = checked_base(provider, request.model.endpoint);
  if (!base) return std::unexpected(base.error());
  const bool responses = request.model.api_format == ApiFormat::Responses;
  std::string url = responses ? responses::openai_compatible_url(*base, "responses", "") : chat_completions::openai_compatible_url(*base, "chat/completions", "");
  std::string body = responses ? responses::build_request(request) : chat_completions::build_request(request);
  return post_and_stream(*http_, settings_, std::move(url), {{"Authorization", "Bearer " + *key}}, std::move(body), request.model, name, stop,
                         [&](const Refused& r) { return classify_openai(r, name); });
}

InferenceResult<InferenceStream> InferenceClient::stream_messages(const InferenceRequest& request, std::stop_token stop) const {
  const std::string name = shown_name("anthropic");
  auto key = credentials_->get("anthropic");
  if (!key) return std::unexpected(InferenceError::missing_api_key(name));
  auto base = checked_base("anthropic", request.model.endpoint);
  if (!base) return std::unexpected(base.error());
  return post_and_stream(*http_, settings_, *base + "/v1/messages", {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}},
                         messages::build_request(request), request.model, name, stop, [&](const Refused& r) {
                           return classify_429_only(r, name, messages::has_billing_or_quota_message);
                         });
}

InferenceResult<InferenceStream> InferenceClient::stream_generate_content(const InferenceRequest& request, std::stop_token stop) const {
  const std::string name = shown_name("google");
  auto key = credentials_->get("google");
  if (!key) return std::unexpected(InferenceError::missing_api_key(name));
  auto base = checked_base("google", request.model.endpoint);
  if (!base) return std::unexpected(base.error());
  // The key goes in a header, never in the URL, so no URL carries it into a log or a proxy's.
  std::string url = *base + "/v1beta/models/" + base::http::percent_encode(request.model.name) + ":streamGenerateContent?alt=sse";
  return post_and_stream(*http_, settings_, std::move(url), {{"x-goog-api-key", *key}}, generate_content::build_request(request), request.model,
                         name, stop, [&](const Refused& r) { return classify_generate_content(r, name); });
}

InferenceResult<std::vector<std::string>> InferenceClient::list_models(std::string_view provider_id, ApiFormat format,
                                                                       const std::optional<std::string>& base_url, std::stop_token stop) const {
  const std::string provider(provider_id);
  auto key = credentials_->get(provider);
  if (!key) return std::unexpected(InferenceError::missing_api_key(shown_name(provider)));
  base::http::Request req;
  switch (format) {
    case ApiFormat::Responses:
    case ApiFormat::ChatCompletions: {
      auto base = checked_base(provider, base_url);
      if (!base) return std::unexpected(base.error());
      req.url = chat_completions::openai_compatible_url(*base, "models", "");
      req.headers = {{"Authorization", "Bearer " + *key}};
      break;
    }
    case ApiFormat::Messages:
    case ApiFormat::GenerateContent: {
      const bool messages_format = format == ApiFormat::Messages;
      auto format_base = provider_base(messages_format ? "anthropic" : "google");
      if (!format_base) return std::unexpected(format_base.error());
      // The key of `provider` still goes only where that provider's configuration allows.
      auto base = checked_base(provider, *format_base);
      if (!base) return std::unexpected(base.error());
      if (messages_format) {
        req.url = *base + "/v1/models";
        req.headers = {{"x-api-key", *key}, {"anthropic-version", "2023-06-01"}};
      } else {
        req.url = *base + "/v1beta/models";
        req.headers = {{"x-goog-api-key", *key}, {"content-type", "application/json"}};
      }
      break;
    }
  }
  return fetch_models(std::move(req), shown_name(provider), format, stop);
}

InferenceResult<std::vector<std::string>> InferenceClient::list_keyless_models(std::string_view provider, ApiFormat format,
                                                                               std::string_view base_url, std::stop_token stop) const {
  const auto origin = origin_of(base_url);
  if (!origin || (origin->scheme != "http" && origin->scheme != "https"))
    return std::unexpected(InferenceError::invalid_request(fmt::format("Invalid base address for provider {}", provider)));
  const std::string base = trim_slashes(std::string(base_url));
  base::http::Request req;
  switch (format) {
    case ApiFormat::Responses:
    case ApiFormat::ChatCompletions: req.url = chat_completions::openai_compatible_url(base, "models", ""); break;
    case ApiFormat::Messages:
      req.url = base + "/v1/models";
      req.headers = {{"anthropic-version", "2023-06-01"}};
      break;
    case ApiFormat::GenerateContent: req.url = base + "/v1beta/models"; break;
  }
  return fetch_models(std::move(req), shown_name(provider), format, stop);
}

InferenceResult<std::vector<std::string>> InferenceClient::fetch_models(base::http::Request req, const std::string& provider,
                                                                        ApiFormat format, std::stop_token stop) const {
  req.total_timeout = settings_.request_timeout;
  const std::string address = req.url;
  auto resp = http_->send(std::move(req), stop);
  if (!resp) return std::unexpected(transport_failure(resp.error(), provider, address, settings_, settings_.request_timeout));
  const int status = resp->status();
  if (status >= 200 && status <= 299) {
    auto body = resp->read_all(stop);
    if (!body) return std::unexpected(InferenceError::stream_parse("Failed to parse models response: " + body.error().to_string()));
    auto parsed = detail::parse_json(*body);
    if (!parsed) return std::unexpected(InferenceError::stream_parse("Failed to parse models response: " + parsed.error()));
    const bool gemini = format == ApiFormat::GenerateContent;
    const detail::OJson* list = detail::member(*parsed, gemini ? "models" : "data");
    if (!list || !list->is_array())
      return std::unexpected(InferenceError::stream_parse(gemini ? "Missing 'models' array in response" : "Missing 'data' array in response"));
    std::vector<std::string> ids;
    for (const auto& item : *list) {
      const std::string* id = detail::string_ptr(detail::member(item, gemini ? "name" : "id"));
      if (!id) continue;
      std::string_view v = *id;
      if (gemini && v.starts_with("models/")) v.remove_prefix(7);
      ids.emplace_back(v);
    }
    return ids;
  }
  auto refused = read_refused(*resp, stop);
  if (!refused) return std::unexpected(refused.error());
  switch (format) {
    case ApiFormat::Responses:
    case ApiFormat::ChatCompletions: return std::unexpected(classify_openai(*refused, provider));
    case ApiFormat::Messages: return std::unexpected(classify_429_only(*refused, provider, messages::has_billing_or_quota_message));
    case ApiFormat::GenerateContent: return std::unexpected(classify_generate_content(*refused, provider));
  }
  return std::unexpected(InferenceError::internal("unknown wire format"));
}

}  // namespace kivo::inference
