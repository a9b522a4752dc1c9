// The Compute section's pure rules: endpoints, formats, provider names and order, key tests and the
// target configuration of a local engine.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Attic/Sections/Compute/EndpointRules.h"

using namespace kivo::attic::compute;
using kivo::GlueService::ComputeAccessMode;
using kivo::GlueService::ComputeProvider;
using kivo::GlueService::ProviderInfo;

namespace {

// Null and empty stay apart: null becomes no value, while "" becomes a present but empty text.
std::optional<QString> q(const char* text) { return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt; }

struct SplitCase {
  const char* text;
  const char* base;  // null: none
  // Empty when no port can be taken; the base then still holds the text that looked like one.
  std::optional<int64_t> port;
};

TEST(EndpointRules, SplitTable) {
  const SplitCase cases[] = {
      {"http://127.0.0.1:11434", "http://127.0.0.1", 11434},
      {"  http://127.0.0.1:11434\n", "http://127.0.0.1", 11434},
      {"https://gpu.local:8443/v1/", "https://gpu.local/v1/", 8443},
      {"https://user:pw@gpu.local:8443/v1/?a=b#top", "https://user:pw@gpu.local/v1/?a=b#top", 8443},
      {"http://[::1]:8080/api", "http://[::1]/api", 8080},
      {"http://[fe80::1:2]/", "http://[fe80::1:2]/", std::nullopt},
      {"http://example.com", "http://example.com", std::nullopt},
      {"http://example.com:/x", "http://example.com/x", std::nullopt},
      // No "//": the part after the first colon is a port.
      {"localhost:8080", "localhost", 8080},
      {"gpu-box:11434", "gpu-box", 11434},
      {"127.0.0.1:11434", "127.0.0.1", 11434},
      {"gpu-box:99999999999999999999", "gpu-box:99999999999999999999", std::nullopt},
      // A scheme but no host: still a URI, no port to take.
      {"unix:/run/engine.sock", "unix:/run/engine.sock", std::nullopt},
      // Not a URI reference (a space, a bad escape, an unclosed bracket): the trailing-port rule.
      {"my host:80", "my host", 80},
      {"http://ho st:81", "http://ho st", 81},
      {"http://a%zz:82", "http://a%zz", 82},
      {"http://[::1:83", "http://[::1", 83},
      {"http://h:1:2", "http://h:1", 2},
      {"http://h:99999999999999999999", "http://h:99999999999999999999", std::nullopt},
      {"no-port-here", "no-port-here", std::nullopt},
      {"", nullptr, std::nullopt},
      {" \n\t ", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const Endpoint e = splitEndpoint(QString::fromUtf8(c.text));
    EXPECT_EQ(e.baseUrl, q(c.base)) << c.text;
    EXPECT_EQ(e.port, c.port) << c.text;
  }
}

TEST(EndpointRules, ComposeTable) {
  struct Case {
    const char* base;
    std::optional<int64_t> port;
    const char* expected;
  } const cases[] = {
      {"http://127.0.0.1", 11434, "http://127.0.0.1:11434"},
      {"https://gpu.local/v1/", 8443, "https://gpu.local:8443/v1/"},
      {"https://gpu.local:1/v1/?q#f", 8443, "https://gpu.local:8443/v1/?q#f"},
      {"http://[::1]/", 8080, "http://[::1]:8080/"},
      {"localhost", 8080, "localhost:8080"},
      {"localhost:1234", 8080, "localhost:8080"},
      {"unix:/run/engine.sock", 5, "unix:/run/engine.sock:5"},
      {" http://h ", std::nullopt, "http://h"},
      {"", 8080, ""},
      {" \n", 8080, ""},
      {nullptr, 8080, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(composeEndpoint(q(c.base), c.port), QString::fromUtf8(c.expected)) << c.base;
}

TEST(EndpointRules, SplitThenComposeGivesTheTextBack) {
  for (const char* text : {"http://127.0.0.1:11434", "https://gpu.local:8443/v1/", "localhost:8080", "http://[::1]:9/x"}) {
    const Endpoint e = splitEndpoint(QString::fromUtf8(text));
    EXPECT_EQ(composeEndpoint(e.baseUrl, e.port), QString::fromUtf8(text));
  }
}

TEST(EndpointRules, UriReaderIsStrict) {
  for (const char* bad : {"a b", "%4", "%g0", "1.2.3.4:80", "http://[::1", "http://[zz::1]/", "http://h:8a/",
                          "http://a@b@c/", "http://h/p q", "http://h/#a#b", "http://[1:2:3:4:5:6:7:8:9]/"})
    EXPECT_FALSE(parseUriReference(QString::fromUtf8(bad))) << bad;
  // Empty text is a valid relative reference, and so is a scheme with nothing after it; neither
  // may be taken for a failed parse.
  for (const char* good : {"", "a", "/p", "//h", "http:", "mailto:x@y", "x+y://h/", "http://[v1.x]/", "http://[::ffff:1.2.3.4]/",
                           "?q", "#f", "http://h/%41"})
    EXPECT_TRUE(parseUriReference(QString::fromUtf8(good))) << good;
}

// The address shown on the card is the one the core calls: a base URL with a path is used as given.
TEST(EndpointRules, RequestUrlTable) {
  struct Case {
    const char* base;
    ComputeAPIFormat format;
    const char* url;
  };
  const Case cases[] = {
      {"https://generativelanguage.googleapis.com/v1beta/openai/", ComputeAPIFormat::ChatCompletions,
       "https://generativelanguage.googleapis.com/v1beta/openai/chat/completions"},
      {"https://open.bigmodel.cn/api/paas/v4", ComputeAPIFormat::ChatCompletions, "https://open.bigmodel.cn/api/paas/v4/chat/completions"},
      {"http://127.0.0.1:8080", ComputeAPIFormat::ChatCompletions, "http://127.0.0.1:8080/v1/chat/completions"},
      {"https://api.openai.com/", ComputeAPIFormat::Responses, "https://api.openai.com/v1/responses"},
      {"https://gw.example/v1", ComputeAPIFormat::Responses, "https://gw.example/v1/responses"},
      {"https://api.anthropic.com", ComputeAPIFormat::Messages, "https://api.anthropic.com/v1/messages"},
      {"https://generativelanguage.googleapis.com", ComputeAPIFormat::GenerateContent,
       "https://generativelanguage.googleapis.com/v1beta/models/{model}:streamGenerateContent"},
      {"  ", ComputeAPIFormat::ChatCompletions, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(requestUrl(QString::fromUtf8(c.base), c.format), QString::fromUtf8(c.url)) << c.base;
}

// Format names are read leniently: outer spaces, case, and a space or hyphen between the words
// make no difference. An unknown, empty or absent name falls back to chat completions, so this
// function has no failure result for a caller to handle.
TEST(EndpointRules, NormalizedFormatTable) {
  struct Case {
    const char* name;
    ComputeAPIFormat expected;
  } const cases[] = {
      {"Responses", ComputeAPIFormat::Responses},     {"  responses \n", ComputeAPIFormat::Responses},
      {"messages", ComputeAPIFormat::Messages},       {"Generate Content", ComputeAPIFormat::GenerateContent},
      {"generateContent", ComputeAPIFormat::GenerateContent}, {"generate-content", ComputeAPIFormat::GenerateContent},
      {"chat-completions", ComputeAPIFormat::ChatCompletions}, {"ollama", ComputeAPIFormat::ChatCompletions},
      {"", ComputeAPIFormat::ChatCompletions},        {nullptr, ComputeAPIFormat::ChatCompletions},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizedFormat(q(c.name)), c.expected) << (c.name ? c.name : "none");
  EXPECT_EQ(formatFromRaw("generate_content"), ComputeAPIFormat::GenerateContent);
  // The raw reader is the strict counterpart: it takes the stored spelling alone, so the capital
  // letter here gives no value, where normalizedFormat would accept it.
  EXPECT_EQ(formatFromRaw("Responses"), std::nullopt);
  EXPECT_EQ(label(ComputeAPIFormat::ChatCompletions), "Chat Completions");
}

// A mode with just the fields these rules read. Leaving out formats means the mode has no list,
// which differs from passing an empty one.
ComputeAccessMode mode(std::optional<std::vector<std::string>> formats = std::nullopt, std::string apiFormat = "chat_completions") {
  ComputeAccessMode m;
  m.id = "m1";
  m.providerId = "ollama";
  m.name = "Default";
  m.apiFormat = std::move(apiFormat);
  m.supported_formats = std::move(formats);
  return m;
}

TEST(EndpointRules, SupportedEngineFormats) {
  using F = ComputeAPIFormat;
  // The order matters as well as the contents, because the first allowed format is a fallback in
  // the format binding below.
  const std::vector<F> all{F::Responses, F::ChatCompletions, F::Messages, F::GenerateContent};
  EXPECT_EQ(supportedEngineFormats(nullptr), all);
  auto none = mode();
  EXPECT_EQ(supportedEngineFormats(&none), all);
  auto empty = mode(std::vector<std::string>{});
  // An empty list is treated like a missing one, as no restriction; otherwise the engine would be
  // left with no format to choose.
  EXPECT_EQ(supportedEngineFormats(&empty), all);
  auto listed = mode(std::vector<std::string>{"chat_completions", "chat_completions", "responses", "weird"});
  // The mode's own order is kept, with chat completions ahead of responses, unlike the default
  // order. The repeated entry and the unknown "weird" are dropped.
  EXPECT_EQ(supportedEngineFormats(&listed), (std::vector<F>{F::ChatCompletions, F::Responses}));
}

// The health check path is what follows the prefix "http_get:", so "http_get:/api/tags" gives
// "/api/tags". The prefix is matched with its case, and another strategy, a missing one or a
// missing mode gives empty text.
TEST(EndpointRules, HealthCheckDefault) {
  struct Case {
    std::optional<std::string> strategy;
    const char* expected;
  } const cases[] = {{"http_get:/api/tags", "/api/tags"}, {"http_get:", ""}, {"tcp:11434", ""}, {"HTTP_GET:/x", ""}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    auto m = mode();
    m.detectionStrategy = c.strategy;
    EXPECT_EQ(healthCheckDefault(&m), QString::fromUtf8(c.expected));
  }
  EXPECT_EQ(healthCheckDefault(nullptr), "");
}

TEST(EndpointRules, FormatBinding) {
  using F = ComputeAPIFormat;
  // The capital letter is deliberate input: the mode's format goes through the lenient reading
  // before it is compared with the allowed ones.
  auto m = mode(std::nullopt, "Messages");
  // This list leaves out the mode's own format, Messages, so the cases that use it can get past
  // the mode to the first entry.
  const std::vector<F> rc{F::Responses, F::ChatCompletions};
  // Stored and allowed; stored but not allowed falls to the mode's format when allowed, else the first.
  EXPECT_EQ(shownEngineFormat(F::ChatCompletions, &m, rc), F::ChatCompletions);
  EXPECT_EQ(shownEngineFormat(F::GenerateContent, &m, {F::Messages, F::Responses}), F::Messages);
  // GenerateContent is not allowed and neither is the mode's Messages, so the first entry,
  // Responses, is shown.
  EXPECT_EQ(shownEngineFormat(F::GenerateContent, &m, rc), F::Responses);
  // With nothing stored and no mode the answer is chat completions, not the first entry, which is
  // Responses here.
  EXPECT_EQ(shownEngineFormat(std::nullopt, nullptr, rc), F::ChatCompletions);
  // With no allowed formats neither the stored value nor the mode's counts, though both are
  // Messages.
  EXPECT_EQ(shownEngineFormat(F::Messages, &m, {}), F::ChatCompletions);
  // Storing takes no mode, so a format that is not allowed goes straight to the first entry.
  // Compare the shown format, which tries the mode's first.
  EXPECT_EQ(storedEngineFormat(F::Messages, rc), F::Responses);
  EXPECT_EQ(storedEngineFormat(F::ChatCompletions, rc), F::ChatCompletions);
  EXPECT_EQ(storedEngineFormat(F::Messages, {}), F::ChatCompletions);
}

TEST(EndpointRules, TargetConfigurationAsJson) {
  ComputeProvider p;
  p.id = "ollama";
  p.name = "Ollama";
  // Chat completions is listed first while the mode's own format is responses, so the cases can
  // tell a fall to the first entry from a fall to the mode's format.
  auto m = mode(std::vector<std::string>{"chat_completions", "responses"}, "responses");
  m.defaultBaseUrl = "http://127.0.0.1";
  m.defaultPort = 11434;

  struct Case {
    EngineSettings settings;
    nlohmann::json expected;
  };
  // The part that doesn't depend on the settings. The target's name is the provider's name
  // followed by " Local".
  const nlohmann::json common = {{"name", "Ollama Local"}, {"access_mode_id", "m1"}, {"auth_type", "none"},
                                 {"trust_tier", "local"}, {"status", "connected"}};
  // Works on a copy, so the cases don't leak keys into one another.
  auto with = [&](nlohmann::json extra) {
    nlohmann::json j = common;
    j.update(extra);
    return j;
  };
  const Case cases[] = {
      // No entries: the mode's defaults, its format.
      {{}, with({{"api_format", "responses"}, {"base_url", "http://127.0.0.1"}, {"port", 11434}})},
      // An endpoint without a port: the mode's port. Hooks trimmed, blank ones left out.
      {{q(" http://gpu:9/v1 "), ComputeAPIFormat::ChatCompletions, q(" ollama serve "), q("  \n"), q("")},
       with({{"api_format", "chat_completions"}, {"base_url", "http://gpu/v1"}, {"port", 9}, {"start_hook", "ollama serve"}})},
      {{q("gpu-box"), ComputeAPIFormat::Messages, std::nullopt, q("pkill x"), q("/health ")},
       with({{"api_format", "chat_completions"}, {"base_url", "gpu-box"}, {"port", 11434}, {"stop_hook", "pkill x"},
             {"health_check", "/health"}})},
  };
  for (const auto& c : cases) {
    auto plan = planEngineTarget(p, &m, c.settings);
    ASSERT_TRUE(plan);
    auto json = targetJson(plan->config, rawValue(plan->apiFormat));
    ASSERT_TRUE(json);
    // Comparing parsed values ignores key order and spacing, so the two checks on the raw text
    // below cover those.
    EXPECT_EQ(nlohmann::json::parse(*json), c.expected) << *json;
    EXPECT_EQ(json->find('\n'), std::string::npos);
    // Searching backwards from position 0 can match at the start alone, so this is a starts-with
    // test. It pins the written order: name comes first, where sorted keys would begin with
    // access_mode_id.
    EXPECT_EQ(json->rfind("{\"name\":\"Ollama Local\",\"api_format\":", 0), 0u) << *json;
  }
  // A mode without defaults and no endpoint: neither key is sent.
  auto bare = mode();
  auto plan = planEngineTarget(p, &bare, {});
  ASSERT_TRUE(plan);
  auto j = nlohmann::json::parse(*targetJson(plan->config, rawValue(plan->apiFormat)));
  // The keys must be absent, not null or empty.
  EXPECT_FALSE(j.contains("base_url"));
  EXPECT_FALSE(j.contains("port"));
  // Without a mode there is no plan at all, so a caller has to check before using the
  // configuration.
  EXPECT_FALSE(planEngineTarget(p, nullptr, {}));
}

// Two ids have a fixed spelling whatever case they come in: xai and z.ai. For the others the first
// character is raised and the rest is left alone, so "deepSeek" becomes "DeepSeek" and not
// "Deepseek". An empty id stays empty.
TEST(ProviderRules, DisplayName) {
  struct Case {
    const char* id;
    const char* name;
  } const cases[] = {{"xai", "xAI"},     {"XAI", "xAI"},         {"z.ai", "Z.ai"},           {"Z.AI", "Z.ai"},
                     {"openai", "Openai"}, {"anthropic", "Anthropic"}, {"deepSeek", "DeepSeek"}, {"", ""},
                     {"élan", "Élan"}, {"ambrel", "Ambrel"}, {"openRouter", "OpenRouter"},
                     // A letter with a combining mark is one character: raised whole, the mark kept.
                     {"e\u0301x", "E\u0301x"}};
  for (const auto& c : cases) EXPECT_EQ(displayName(QString::fromUtf8(c.id)), QString::fromUtf8(c.name)) << c.id;
}

std::vector<std::string> ids(const std::vector<ProviderInfo>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.provider);
  return out;
}
// All get the same format, so the order can depend on the names and the configured set alone.
std::vector<ProviderInfo> infos(std::initializer_list<const char*> names) {
  std::vector<ProviderInfo> out;
  for (const char* n : names) out.push_back({n, "chat_completions"});
  return out;
}

// Configured providers come first, and each group is in alphabetical order without regard to case:
// "beta", "xai", "Zeta", where a plain byte comparison would put "Zeta" in front. Names that
// differ in case alone still have a fixed order, with "Mistral" before "mistral".
TEST(ProviderRules, SortedProviders) {
  struct Case {
    std::vector<ProviderInfo> input;
    std::set<std::string> configured;
    std::vector<std::string> expected;
  } const cases[] = {
      {infos({"openai", "anthropic", "google"}), {"openai"}, {"openai", "anthropic", "google"}},
      {infos({"google", "anthropic", "openai"}), {"openai", "google", "anthropic"}, {"anthropic", "google", "openai"}},
      {infos({"mistral", "Mistral"}), {}, {"Mistral", "mistral"}},
      {infos({"xai", "Zeta", "beta"}), {}, {"beta", "xai", "Zeta"}},
      {{}, {"openai"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(sortedProviders(c.input, c.configured)), c.expected);
  // Identical ids keep their input order.
  std::vector<ProviderInfo> same{{"a", "first"}, {"a", "second"}};
  // The ids are equal, so the format serves as the mark that tells the two entries apart.
  auto sorted = sortedProviders(same, {});
  EXPECT_EQ(sorted[0].apiFormat, "first");
  EXPECT_EQ(sorted[1].apiFormat, "second");
}

// The order of the checks decides when an error matches several. A refused key wins over a rate
// limit, so "401 after 429" is an invalid key, and a rate limit wins over missing credentials. A
// 429 counts as success with no models, and so does an empty listing.
TEST(ProviderRules, KeyTestClassification) {
  using R = kivo::GlueService::ListModelsResult;
  struct Case {
    R result;
    // Success, the number of models listed, and the message to show, which is empty on success.
    KeyTestResult expected;
  } const cases[] = {
      {R(std::vector<std::string>{"a", "b"}), {true, 2, {}}},
      {R(std::vector<std::string>{}), {true, 0, {}}},
      {R(std::unexpected("HTTP 401 Unauthorized")), {false, 0, "Invalid key"}},
      {R(std::unexpected("status 403")), {false, 0, "Invalid key"}},
      {R(std::unexpected("the key is invalid")), {false, 0, "Invalid key"}},
      {R(std::unexpected("API error: 400 - API key not valid. Please pass a valid API key.")), {false, 0, "Invalid key"}},
      {R(std::unexpected("401 after 429")), {false, 0, "Invalid key"}},
      {R(std::unexpected("429 Too Many Requests")), {true, 0, {}}},
      {R(std::unexpected("NoCredentials then 429")), {true, 0, {}}},
      {R(std::unexpected("NoCredentials")), {false, 0, "Not configured"}},
      {R(std::unexpected("No API key configured for openai")), {false, 0, "Not configured"}},
      {R(std::unexpected("Invalid request")), {false, 0, "Connection error"}},
      {R(std::unexpected("listing not supported for provider x")), {false, 0, "Unsupported"}},
      {R(std::unexpected("operation timed out")), {false, 0, "Connection error"}},
      {R(std::unexpected("Failed to list models: Network error: could not reach xAI at http://127.0.0.1:9: connection refused")),
       {false, 0, "could not reach xAI at http://127.0.0.1:9: connection refused"}},
      {R(std::unexpected("Failed to list models: Network error: Anthropic at http://127.0.0.1:9: no answer within 5 min")),
       {false, 0, "Anthropic at http://127.0.0.1:9: no answer within 5 min"}},
      // A listing Kivo would not send, in the core's words naming the provider.
      {R(std::unexpected("Failed to list models: Invalid request: No base address configured for provider OpenAI-compatible")),
       {false, 0, "No base address configured for provider OpenAI-compatible"}},
      // A status's digits in the address of a server out of reach say nothing of the key.
      {R(std::unexpected("Failed to list models: Network error: could not reach xAI at http://127.0.0.1:40103: connection refused")),
       {false, 0, "could not reach xAI at http://127.0.0.1:40103: connection refused"}},
      {R(std::unexpected("Failed to list models: Network error: could not reach xAI at http://127.0.0.1:34290: connection refused")),
       {false, 0, "could not reach xAI at http://127.0.0.1:34290: connection refused"}},
      {R(std::unexpected("Failed to list models: Network error: could not reach xAI at http://127.0.0.1:8403: invalid certificate")),
       {false, 0, "could not reach xAI at http://127.0.0.1:8403: invalid certificate"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyKeyTest(c.result), c.expected) << (c.result ? "ok" : c.result.error());
}

}  // namespace
