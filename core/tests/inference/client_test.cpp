/*
 * Runs the inference client against an HTTP server on loopback that replays scripted answers and
 * records each request it gets. Harness joins the two: it points the providers' base addresses at
 * that server and replaces the retry sleep with one that only notes the wait. A typical test
 * scripts its answers, sends a request, drains the stream into text lines, and then compares
 * lines, recorded requests and waits. Script and records are shared between the server's threads
 * and the test under one mutex. Other tests cover key rules, a local engine, model listings and
 * the wording of provider lines.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/inference/client.hpp"
#include "fixtures.hpp"
#include "testing/memory.hpp"

namespace core_inference_test {

namespace {

using namespace kivo::inference;
namespace ev = ambrel::client::responses;
using std::chrono::milliseconds;

// One scripted answer of the fake provider.
struct Answer {
  // Tests fill this struct by position, so the order of the fields matters: Answer{500, {}, false,
  // false, true} is a flood with status 500.
  int status = 200;
  std::vector<std::string> pieces;  // the body, written piece by piece
  bool stall = false;               // go silent before the body ends
  bool endless = false;             // keep writing until the client goes away
  bool flood = false;               // write megabytes without a line end until the client goes away
};

// A copy of one request, taken before an answer is picked, so a request beyond the end of the
// script is recorded too.
struct Seen {
  std::string method, target, body;
  httplib::Headers headers;
};

// A provider on 127.0.0.1 that replays scripted answers and records what it was sent.
class FakeProvider {
 public:
  // The pattern ".*" sends every POST and GET path to the same handler; a wrong path therefore
  // shows up in the recorded target and not as a 404.
  FakeProvider() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    // Binding happens before the thread starts, so the port is known and base() is usable once the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() before the loop runs would be lost.
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
  }
  // The flag has to be set before stop() and join(): stalled and flooding answers look at it to
  // leave their loops, and join() would wait for them otherwise.
  ~FakeProvider() {
    stopping_ = true;
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Answers are appended and used up in order, one per request, so a test can script more between
  // two requests.
  void script(std::vector<Answer> answers) {
    std::lock_guard l(m_);
    for (auto& a : answers) answers_.push_back(std::move(a));
  }
  // Returns a copy made under the lock, so the list a caller holds does not change when further
  // requests arrive.
  std::vector<Seen> seen() {
    std::lock_guard l(m_);
    return seen_;
  }
  // The most bytes one flooding answer wrote before its client went away (or it gave up at 1 GiB).
  uint64_t most_flooded(int answers) {
    // The server notices a lost client only on a later write, after the client call has returned,
    // so the number has to be waited for. The timeout makes a client that never lets go a failed
    // expectation instead of a hang.
    std::unique_lock l(m_);
    cv_.wait_for(l, std::chrono::seconds(30), [&] { return floods_ >= answers; });
    EXPECT_EQ(floods_, answers);
    return most_flooded_;
  }
  // Waits until an endless answer has seen its client go away.
  bool wait_disconnect() {
    std::unique_lock l(m_);
    // On a timeout this returns the flag as it then stands, so false means that the client never
    // left.
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return disconnected_; });
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard l(m_);
      seen_.push_back({req.method, req.target, req.body, req.headers});
      // A request nobody scripted gets status 599, which no case expects, and it still counts in
      // seen(), so one retry too many shows up in the request count.
      if (answers_.empty()) {
        res.status = 599;
        return;
      }
      a = std::move(answers_.front());
      answers_.pop_front();
    }
    res.status = a.status;
    if (a.flood) {
      // The content provider runs after serve() has returned, so the answer has to live in
      // something the lambda holds and not on this stack frame.
      auto shared = std::make_shared<Answer>(std::move(a));
      res.set_chunked_content_provider("text/plain", [this, shared](size_t, httplib::DataSink& sink) {
        // One mebibyte without a line end, so a reader that waits for the end of a line would have
        // to keep all of it.
        const std::string piece(1u << 20, 'x');
        uint64_t sent = 0;
        // The scripted pieces go out before the flood: with "data: " as the piece, the whole flood
        // becomes one endless event line.
        for (const auto& p : shared->pieces)
          if (!sink.write(p.data(), p.size())) return false;
        while (sent < (1ull << 30) && !stopping_ && sink.write(piece.data(), piece.size())) sent += piece.size();
        // The lock is taken after the writing is over, as the loop can run for long and seen()
        // needs the same mutex meanwhile.
        std::lock_guard l(m_);
        most_flooded_ = std::max(most_flooded_, sent);
        ++floods_;
        cv_.notify_all();
        return false;
      });
      return;
    }
    // A plain answer with a status other than 200 is sent whole and labelled as JSON, even when
    // its text is just "boom". Floods were labelled text/plain above, which is why their error
    // lines name that type.
    if (!a.stall && !a.endless && a.status != 200) {
      std::string all;
      for (auto& p : a.pieces) all += p;
      res.set_content(all, "application/json");
      return;
    }
    auto shared = std::make_shared<Answer>(std::move(a));
    res.set_chunked_content_provider("text/event-stream", [this, shared](size_t, httplib::DataSink& sink) {
      // Each piece is written separately, so the client may receive a body cut at the places the
      // script chose.
      for (const auto& p : shared->pieces)
        if (!sink.write(p.data(), p.size())) return false;
      while (shared->stall && !stopping_) std::this_thread::sleep_for(milliseconds(10));
      // This loop does not look at stopping_; it ends when a write fails. A test that scripts an
      // endless answer must drop its stream before the provider is destroyed.
      while (shared->endless) {
        // A complete, valid chat event, so the client has no reason of its own to end the stream.
        const std::string ping = "data: {\"choices\":[{\"delta\":{\"content\":\"more\"}}]}\n\n";
        if (!sink.write(ping.data(), ping.size())) {
          std::lock_guard l(m_);
          disconnected_ = true;
          cv_.notify_all();
          return false;
        }
        // Paces the events, so the server does not fill the connection while the test reads only a
        // few of them.
        std::this_thread::sleep_for(milliseconds(5));
      }
      // Ends the chunked body properly, so the client sees a finished transfer and not a broken
      // one.
      sink.done();
      return true;
    });
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards the script, the recorded requests and the flood and disconnect results, which server
  // threads and the test's thread both touch.
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Answer> answers_;
  std::vector<Seen> seen_;
  bool disconnected_ = false;
  uint64_t most_flooded_ = 0;
  int floods_ = 0;
  // Atomic because the writing and stalling loops read it without holding the mutex.
  std::atomic<bool> stopping_ = false;
};

using testing_support::peak_memory;

// The last piece may be shorter: 10 bytes with n = 7 give 7 and 3. The loop advances by n, so n
// must be above zero.
std::vector<std::string> split(const std::string& s, size_t n) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size(); i += n) out.push_back(s.substr(i, n));
  return out;
}

// Reads until the stream ends and turns each item into a line of text, errors included, so tests
// can compare the whole run as strings.
std::vector<std::string> drain(InferenceStream& s) {
  std::vector<std::string> out;
  for (;;) {
    std::optional<StreamItem> item;
    const auto poll = s.next_for(milliseconds(10'000), item);
    if (poll == InferenceStream::Poll::End) return out;
    // Ten seconds without an item is reported as a failure, and the items so far are returned, so
    // a stuck stream cannot hang the test run.
    if (poll == InferenceStream::Poll::Pending) {
      ADD_FAILURE() << "stream stalled";
      return out;
    }
    out.push_back(fixtures::describe(*item));
  }
}

// The sleep callback captures this object's address, so a Harness must stay where it was built.
// The client is declared last and is therefore destroyed first, before the wait list and the
// provider it uses.
struct Harness {
  FakeProvider provider;
  // "groq" has a key but no base address below, which lets tests use it as a provider that brings
  // its own endpoint.
  std::shared_ptr<MemoryCredentialStore> keys = std::make_shared<MemoryCredentialStore>(
      MemoryCredentialStore::with_credentials({{"openai", "sk-open"}, {"anthropic", "sk-ant"}, {"google", "g-key"}, {"groq", "gq"}}));
  std::vector<milliseconds> waits;
  std::shared_ptr<InferenceClient> client;

  // The default idle time of 300 s is far above the ten seconds that drain() waits, so silence
  // ends a stream only in tests that pass a shorter time.
  explicit Harness(std::shared_ptr<LocalEngine> local = nullptr, milliseconds idle = milliseconds(300'000)) {
    ClientSettings s;
    s.silence_timeout = idle;
    // The google base ends in a slash on purpose of the check: the expected targets hold no double
    // slash, so joining has to cope with both forms.
    s.providers.bases = {{"openai", {provider.base()}}, {"anthropic", {provider.base()}}, {"google", {provider.base() + "/"}}};
    // Waits are noted and not slept, so retry tests run at once and can compare the exact delays.
    s.sleep = [this](milliseconds d, std::stop_token) { waits.push_back(d); };
    // Zero jitter takes nothing off the delays, which keeps them at round values such as 500 and
    // 1000 ms.
    s.jitter = [] { return 0.0; };
    client = *InferenceClient::create(keys, s, std::move(local));
  }
};

// Leaves endpoint and auth provider unset, so the format decides whose key and base address are
// used: ChatCompletions goes to openai, Messages to anthropic.
InferenceRequest request(ApiFormat format, std::string name = "m") {
  return InferenceRequest::make(ModelId{format, std::move(name), std::nullopt, std::nullopt, std::nullopt}, {Message::user("hi")});
}

std::string header(const Seen& s, const std::string& name) {
  auto it = s.headers.find(name);
  return it == s.headers.end() ? "<none>" : it->second;
}

TEST(InferenceClientStreams, EachWireFormatEndToEnd) {
  struct Case {
    ApiFormat format;
    std::string model;
    // Body and events are references into the fixtures and not copies, so they must refer to
    // objects that outlive the table.
    const std::string& body;
    const std::vector<std::string>& events;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::vector<Case> cases = {
      {ApiFormat::ChatCompletions, "gpt-x", fixtures::kChat, fixtures::kChatEvents, "/v1/chat/completions",
       {{"Authorization", "Bearer sk-open"}, {"Content-Type", "application/json"}}},
      {ApiFormat::Responses, "gpt-x", fixtures::kResponses, fixtures::kResponsesEvents, "/v1/responses", {{"Authorization", "Bearer sk-open"}}},
      {ApiFormat::Messages, "claude", fixtures::kMessages, fixtures::kMessagesEvents, "/v1/messages",
       {{"x-api-key", "sk-ant"}, {"anthropic-version", "2023-06-01"}, {"Authorization", "<none>"}}},
      {ApiFormat::GenerateContent, "tuned/gemini x", fixtures::kGemini, fixtures::kGeminiEvents,
       "/v1beta/models/tuned%2Fgemini%20x:streamGenerateContent?alt=sse", {{"x-goog-api-key", "g-key"}, {"Authorization", "<none>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.format));
    Harness h;
    // Seven-byte pieces cut through field names, JSON and line ends, so the parser has to carry
    // partial lines from one read to the next.
    h.provider.script({Answer{200, split(c.body, 7)}});
    auto stream = h.client->stream(request(c.format, c.model));
    ASSERT_TRUE(stream) << stream.error().to_string();
    EXPECT_EQ(stream->form(), InferenceStream::Form::Cloud);
    EXPECT_EQ(drain(*stream), c.events);
    auto seen = h.provider.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, c.target);
    for (const auto& [name, value] : c.headers) EXPECT_EQ(header(seen[0], name), value) << name;
    // The key belongs in a header; in the address it could end up in logs along the way.
    EXPECT_EQ(seen[0].target.find("g-key"), std::string::npos);
  }
}

TEST(InferenceClientStreams, SentBodyIsTheFormatsBody) {
  Harness h;
  h.provider.script({Answer{200, {fixtures::kChat}}});
  auto req = request(ApiFormat::ChatCompletions);
  auto stream = h.client->stream(req);
  ASSERT_TRUE(stream);
  drain(*stream);
  // Compared as text, so the order of the fields counts. The request sets no token limit, and the
  // body then carries 4096.
  EXPECT_EQ(h.provider.seen().at(0).body, R"({"model":"m","messages":[{"role":"user","content":"hi"}],"max_tokens":4096,"stream":true,"stream_options":{"include_usage":true}})");
}

TEST(InferenceClientStreams, FailuresAfterTheStreamWasHandedOutAreItemsNotRetries) {
  // A silence limit of 200 ms, well below the wait in drain(), so the stalled answer ends with the
  // client's own error.
  Harness h(nullptr, milliseconds(200));
  const std::string text = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
  // One answer for each of the three requests below: one that goes silent after a word, one with
  // an error event inside a 200 body, and one that just ends without a finish reason.
  h.provider.script({Answer{200, {text}, /*stall=*/true}, Answer{200, {text, "data: {\"error\":{\"message\":\"overloaded\"}}\n\n"}},
                     Answer{200, {text}}});
  auto cut = h.client->stream(request(ApiFormat::ChatCompletions));
  ASSERT_TRUE(cut);
  auto names = drain(*cut);
  ASSERT_FALSE(names.empty());
  // A word came before the silence: the line says so.
  EXPECT_EQ(names.back(), "ERR Network error: openai at " + h.provider.base() + ": stopped sending after 1 word, silent for 200 ms")
      << ::testing::PrintToString(names);
  auto failed = h.client->stream(request(ApiFormat::ChatCompletions));
  ASSERT_TRUE(failed) << failed.error().to_string();
  auto failed_names = drain(*failed);
  // Only the tail is compared: the failed event has number 6, so the start events and the text's
  // own events, 0 to 5, come before it.
  EXPECT_EQ(std::vector<std::string>(failed_names.end() - 3, failed_names.end()), (std::vector<std::string>{"ResponseFailed:6", "Error:7", "Done"}));
  auto unfinished = h.client->stream(request(ApiFormat::ChatCompletions));
  EXPECT_EQ(drain(*unfinished).back(), "Done");
  // Three requests for three streams and no waits: once a stream has been handed out, a failure
  // must not be retried, as the caller may already have used part of the text.
  EXPECT_EQ(h.provider.seen().size(), 3u);
  EXPECT_TRUE(h.waits.empty());
}

TEST(InferenceClientStreams, DroppingTheStreamEndsTheTransfer) {
  Harness h;
  h.provider.script({Answer{200, {}, false, /*endless=*/true}});
  {
    auto stream = h.client->stream(request(ApiFormat::ChatCompletions));
    ASSERT_TRUE(stream);
    // Reading a few items first proves that the transfer is running when the stream goes out of
    // scope.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(stream->next());
  }  // dropped while the provider is still sending
  EXPECT_TRUE(h.provider.wait_disconnect());
}

// Builds a quota error whose message is the same for every limit, so the client can tell a short
// limit from a lasting one only by the details: the quota id, its value and the retry delay. The
// arguments are pasted into the JSON unescaped, so they must not contain quotes or backslashes.
std::string gemini_exhausted(const std::string& quota_id, const std::string& value, const std::string& retry_delay) {
  std::string details = R"([{"@type":"type.googleapis.com/google.rpc.QuotaFailure","violations":[{"quotaMetric":)"
                        R"("generativelanguage.googleapis.com/generate_content_free_tier_requests","quotaId":")" +
                        quota_id + R"(","quotaDimensions":{"location":"global","model":"gemini-3.8-flash"},"quotaValue":")" + value + R"("}]},)"
                        R"({"@type":"type.googleapis.com/google.rpc.Help","links":[{"description":"Learn more about Gemini API quotas",)"
                        R"("url":"https://ai.google.dev/gemini-api/docs/rate-limits"}]})";
  // Without a delay the RetryInfo entry is left out altogether, as for the per-day quota.
  if (!retry_delay.empty()) details += R"(,{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":")" + retry_delay + R"("})";
  details += "]";
  return R"({"error":{"code":429,"message":"You exceeded your current quota, please check your plan and billing details.",)"
         R"("status":"RESOURCE_EXHAUSTED","details":)" + details + "}}";
}

TEST(InferenceClientBounds, AnEndlessBodyCostsABoundedAmount) {
  // A refusal that is not the provider's JSON is summed up in one short line (its type and the
  // start of its first line); a stream line that never ends fails; both drop the connection, so
  // the server sees its client leave long before it would give up.
  const std::string start = "API error: 500 - text/plain body: " + std::string(200, 'x') + "\u2026";
  // Taken before the first flood, so the check at the end covers the growth over all three blocks.
  // A client that kept even one whole flood, up to 1 GiB, would break the 256 MiB bound.
  const uint64_t before = peak_memory();
  {
    Harness h;
    // A 500 is retried, so one call meets three floods and has to drop each of them.
    h.provider.script({Answer{500, {}, false, false, true}, Answer{500, {}, false, false, true}, Answer{500, {}, false, false, true}});
    auto r = h.client->stream(request(ApiFormat::ChatCompletions));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), start);
    EXPECT_EQ(h.provider.seen().size(), 3u);
    EXPECT_LT(h.provider.most_flooded(3), 64ull << 20);
  }
  {
    Harness h;
    // With status 200 the stream is handed out first, so the oversized line shows up as the last
    // item and not as an error of the call.
    h.provider.script({Answer{200, {"data: "}, false, false, true}});
    auto r = h.client->stream(request(ApiFormat::ChatCompletions));
    ASSERT_TRUE(r) << r.error().to_string();
    const auto names = drain(*r);
    ASSERT_FALSE(names.empty());
    // The limit for a single line is 16 MiB, 16 * 1048576 = 16777216 bytes.
    EXPECT_NE(names.back().find("larger than the limit of 16777216 bytes"), std::string::npos) << names.back();
    EXPECT_LT(h.provider.most_flooded(1), 64ull << 20);
  }
  {
    Harness h;
    // Listing does not retry, so the first call uses up the 503 and the second one gets the 200.
    // With a retry, the first call would take both.
    h.provider.script({Answer{503, {}, false, false, true}, Answer{200, {}, false, false, true}});
    auto refused = h.client->list_models("openai", ApiFormat::ChatCompletions, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "API error: 503 - text/plain body: " + std::string(200, 'x') + "\u2026");
    auto listed = h.client->list_models("openai", ApiFormat::ChatCompletions, std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_NE(listed.error().to_string().find("the body is larger than the limit of"), std::string::npos) << listed.error().to_string();
    EXPECT_LT(h.provider.most_flooded(2), 96ull << 20);
  }
  EXPECT_LT(peak_memory() - before, 256ull << 20);
}

TEST(InferenceClientRetries, StatusesAndWaits) {
  struct Case {
    std::string name;
    ApiFormat format;
    std::vector<Answer> answers;
    std::string result;  // error text, or "stream"
    size_t requests;
    std::vector<milliseconds> waits;
  };
  // Carries no retry delay, so the client falls back to 1000 ms.
  const Answer rate{429, {R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})"}};
  // Up to three attempts are made, with a wait between two of them but none after the last, so
  // three requests go with two waits. Server errors wait 500 ms and then twice that, while a rate
  // limit waits the same 1000 ms each time unless the answer gives a delay: "7s" becomes 7000. A
  // used-up quota is not retried, and a quota value of "0" counts as used up even next to a retry
  // delay of 30 s.
  const std::vector<Case> cases = {
      {"429 three times", ApiFormat::ChatCompletions, {rate, rate, rate}, "Rate limited, retry after 1000ms", 3, {milliseconds(1000), milliseconds(1000)}},
      {"429 then success", ApiFormat::Responses, {rate, Answer{200, {fixtures::kResponses}}}, "stream", 2, {milliseconds(1000)}},
      {"429 quota code", ApiFormat::ChatCompletions, {Answer{429, {R"({"error":{"message":"You exceeded your quota","code":"insufficient_quota"}})"}}},
       "Insufficient quota for openai: You exceeded your quota (check billing/quota)", 1, {}},
      {"403 billing", ApiFormat::Responses, {Answer{403, {R"({"error":{"message":"Billing hard limit reached"}})"}}},
       "Insufficient quota for openai: Billing hard limit reached (check billing/quota)", 1, {}},
      {"403 plain", ApiFormat::ChatCompletions, {Answer{403, {"forbidden"}}}, "API error: 403 - forbidden", 1, {}},
      {"500 three times", ApiFormat::ChatCompletions, {Answer{500, {"boom"}}, Answer{500, {"boom"}}, Answer{500, {"boom"}}}, "API error: 500 - boom", 3,
       {milliseconds(500), milliseconds(1000)}},
      {"500 empty", ApiFormat::GenerateContent, {Answer{500, {}}, Answer{503, {}}, Answer{500, {}}}, "API error: 500 - ", 3,
       {milliseconds(500), milliseconds(1000)}},
      {"400 is not retried", ApiFormat::ChatCompletions, {Answer{400, {"bad"}}}, "API error: 400 - bad", 1, {}},
      {"messages 403 billing", ApiFormat::Messages, {Answer{403, {R"({"error":{"message":"billing issue"}})"}}},
       "API error: 403 - billing issue", 1, {}},
      {"messages 429 quota", ApiFormat::Messages, {Answer{429, {R"({"error":{"message":"Quota used up"}})"}}},
       "Insufficient quota for anthropic: Quota used up (check billing/quota)", 1, {}},
      {"gemini 429 plain", ApiFormat::GenerateContent, {Answer{429, {"busy"}}, Answer{429, {"busy"}}, Answer{429, {"busy"}}},
       "Rate limited, retry after 1000ms", 3, {milliseconds(1000), milliseconds(1000)}},
      // Gemini's RESOURCE_EXHAUSTED answers (google.rpc.Status with QuotaFailure and RetryInfo
      // details, as ai.google.dev/gemini-api/docs/rate-limits and googleapis' error_details.proto
      // give them): the message names the quota for a per-minute limit too.
      {"gemini 429 per minute", ApiFormat::GenerateContent,
       {Answer{429, {gemini_exhausted("GenerateRequestsPerMinutePerProjectPerModel-FreeTier", "15", "7s")}},
        Answer{200, {fixtures::kGemini}}},
       "stream", 2, {milliseconds(7000)}},
      {"gemini 429 per day", ApiFormat::GenerateContent,
       {Answer{429, {gemini_exhausted("GenerateRequestsPerDayPerProjectPerModel-FreeTier", "1500", "")}}},
       "Insufficient quota for google: You exceeded your current quota, please check your plan and billing details. (check billing/quota)", 1, {}},
      {"gemini 429 no free tier", ApiFormat::GenerateContent,
       {Answer{429, {gemini_exhausted("GenerateRequestsPerMinutePerProjectPerModel-FreeTier", "0", "30s")}}},
       "Insufficient quota for google: You exceeded your current quota, please check your plan and billing details. (check billing/quota)", 1, {}},
      {"gemini 429 message only", ApiFormat::GenerateContent,
       {Answer{429, {R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).","status":"RESOURCE_EXHAUSTED"}})"}},
        Answer{200, {fixtures::kGemini}}},
       "stream", 2, {milliseconds(1000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so scripted answers left over and waits already noted cannot
    // leak into the next one.
    Harness h;
    h.provider.script(c.answers);
    auto r = h.client->stream(request(c.format));
    if (c.result == "stream") {
      ASSERT_TRUE(r) << r.error().to_string();
      drain(*r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.result);
    }
    EXPECT_EQ(h.provider.seen().size(), c.requests);
    // The waits are compared exactly, which works because the harness sets the jitter to zero.
    EXPECT_EQ(h.waits, c.waits);
  }
}

// Lets the system pick a free port, reads its number and closes the socket again. Nothing ever
// listens on it, so a connection there is refused.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0, which asks bind() to choose one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // The port comes back in network byte order and has to be converted before it is put into an
  // address.
  return ntohs(addr.sin_port);
}

TEST(InferenceClientRetries, RefusedConnectionBacksOffWithJitter) {
  auto keys = std::make_shared<MemoryCredentialStore>(MemoryCredentialStore::with_credentials({{"openai", "k"}}));
  std::vector<milliseconds> waits;
  ClientSettings s;
  const std::string base = "http://127.0.0.1:" + std::to_string(closed_port());
  s.providers.bases = {{"openai", {base}}};
  // Captures the wait list by reference; the list is declared before the client and so outlives
  // it.
  s.sleep = [&](milliseconds d, std::stop_token) { waits.push_back(d); };
  s.jitter = [] { return 0.999; };  // the most the jitter takes off: a quarter
  auto client = *InferenceClient::create(keys, s);
  auto r = client->stream(request(ApiFormat::ChatCompletions));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Network error: could not reach openai at " + base + ": connection refused");
  // Two waits mean three attempts. Taking 0.999 of a quarter off 500 ms leaves about 375.1, and
  // off 1000 ms about 750.2, which whole milliseconds give as 375 and 750.
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(375), milliseconds(750)}));
}

TEST(InferenceClientKeys, KeysGoOnlyWhereTheyBelong) {
  Harness h;
  // Starts from the plain request and sets just the two fields that decide where a request goes
  // and whose key it carries.
  auto with = [](ApiFormat f, std::optional<std::string> endpoint, std::optional<std::string> auth) {
    auto r = request(f);
    r.model.endpoint = std::move(endpoint);
    r.model.auth_provider = std::move(auth);
    return r;
  };
  // The default key never goes to another endpoint, nor over plain http off this machine.
  auto other = h.client->stream(with(ApiFormat::ChatCompletions, "https://gateway.example", std::nullopt));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind(), InferenceError::Kind::InvalidRequest);
  // The address in the message includes the port 443 though the endpoint gave none, so the check
  // works on the full origin with the scheme's default port filled in.
  EXPECT_EQ(other.error().to_string(),
            "Invalid request: Refusing to send the API key of openai to https://gateway.example:443: not one of its configured base addresses");
  auto plain = h.client->stream(with(ApiFormat::ChatCompletions, "http://gateway.example/v1", "groq"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().to_string(),
            "Invalid request: Refusing to send the API key of groq to http://gateway.example:80: only https or loopback http is allowed");
  auto missing = h.client->stream(with(ApiFormat::Responses, std::nullopt, "mistral"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "No API key configured for mistral");
  // All three requests were turned down before anything was sent, and such errors are not retried,
  // so there are neither requests nor waits.
  EXPECT_TRUE(h.provider.seen().empty());
  EXPECT_TRUE(h.waits.empty());
  // A provider the user added, with its own endpoint, gets its own key there.
  h.provider.script({Answer{200, {fixtures::kChat}}});
  // The endpoint already ends in "/v1/", and the target checked below shows that the version is
  // not added a second time.
  auto custom = h.client->stream(with(ApiFormat::ChatCompletions, h.provider.base() + "/v1/", "groq"));
  ASSERT_TRUE(custom) << custom.error().to_string();
  drain(*custom);
  ASSERT_EQ(h.provider.seen().size(), 1u);
  EXPECT_EQ(h.provider.seen()[0].target, "/v1/chat/completions");
  EXPECT_EQ(header(h.provider.seen()[0], "Authorization"), "Bearer gq");
  // The messages format always uses the anthropic key, whatever the model says, and sends it only
  // where anthropic's addresses allow.
  auto away = h.client->stream(with(ApiFormat::Messages, "https://elsewhere.example", "xai"));
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().to_string(),
            "Invalid request: Refusing to send the API key of anthropic to https://elsewhere.example:443: not one of its configured base addresses");
  h.provider.script({Answer{200, {fixtures::kMessages}}});
  auto msg = h.client->stream(with(ApiFormat::Messages, std::nullopt, "xai"));
  ASSERT_TRUE(msg) << msg.error().to_string();
  drain(*msg);
  // Index 1 is the second recorded request; the first one went out with the groq key above.
  EXPECT_EQ(header(h.provider.seen()[1], "x-api-key"), "sk-ant");
}

// A key goes over plain http only to an address that is this machine's loopback, as parsed: a name
// that merely starts like one is somebody else's host.
TEST(InferenceClientKeys, PlainHttpOnlyToARealLoopbackAddress) {
  Harness h;
  // Takes the text after the last colon, since the scheme has a colon of its own.
  const std::string port = h.provider.base().substr(h.provider.base().rfind(':') + 1);
  // Some address parsers read "127.1", "0x7f.1" and 2130706433 (0x7F000001) as 127.0.0.1. They
  // count as foreign here, so the rule accepts only a full address literal or the exact name
  // localhost.
  const struct {
    std::string host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},          {"127.5.6.7", true},          {"[::1]", true},       {"localhost", true},
      {"127.attacker.example", false}, {"127.0.0.1.nip.io", false}, {"0x7f.1", false},    {"127.1", false},
      {"2130706433", false},        {"localhost.attacker.example", false},               {"10.0.0.1", false},
  };
  for (const auto& c : cases) {
    // Refused cases leave their answer in the queue. That does no harm, as all the answers are
    // alike.
    h.provider.script({Answer{200, {fixtures::kChat}}});
    auto r = h.client->stream([&] {
      auto req = request(ApiFormat::ChatCompletions);
      req.model.endpoint = "http://" + c.host + ":" + port + "/v1";
      req.model.auth_provider = "groq";
      return req;
    }());
    const bool refused = !r && r.error().kind() == InferenceError::Kind::InvalidRequest;
    EXPECT_EQ(refused, !c.loopback) << c.host << ": " << (r ? "sent" : r.error().to_string());
    if (refused) {
      EXPECT_EQ(r.error().to_string(), "Invalid request: Refusing to send the API key of groq to http://" + c.host + ":" + port +
                                           ": only https or loopback http is allowed");
    }
    if (r) drain(*r);
  }
}

// A local engine with a switch for its connection state and a counter that shows whether the
// client really handed it the request.
class FakeLocal : public LocalEngine {
 public:
  bool connected = true;
  int calls = 0;
  bool is_connected() const override { return connected; }
  InferenceResult<InferenceStream> stream(const InferenceRequest&, std::stop_token) override {
    ++calls;
    // The stream holds a single Done, which the cloud path would not give on its own, so the
    // drained list tells which side answered.
    return InferenceStream::spawn(InferenceStream::Form::Local, [](StreamSender& tx, std::stop_token) { tx.send(ev::Done{}); });
  }
};

TEST(InferenceClientRouting, LocalEngineWhenConnectedAndAsked) {
  auto local = std::make_shared<FakeLocal>();
  Harness h(local);
  auto req = request(ApiFormat::ChatCompletions);
  // Mixed case on purpose of the check: routing must find the local engine however the name is
  // written.
  req.model.auth_provider = "AmBrel";
  auto s = h.client->stream(req);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->form(), InferenceStream::Form::Local);
  EXPECT_EQ(drain(*s), (std::vector<std::string>{"Done"}));
  EXPECT_EQ(h.client->configured_providers().front(), "ambrel");
  // The same request now takes the cloud path, where the name is looked up as an ordinary provider
  // without a key. The call count therefore stays at 1.
  local->connected = false;
  auto cloud = h.client->stream(req);
  ASSERT_FALSE(cloud);
  EXPECT_EQ(cloud.error().to_string(), "No API key configured for AmBrel");
  EXPECT_EQ(local->calls, 1);
  EXPECT_EQ(h.client->configured_providers(), (std::vector<std::string>{"anthropic", "google", "groq", "openai"}));
  // Depends on the model alone, so it holds even though the engine is disconnected by now.
  EXPECT_TRUE(is_local_ambrel_model(req.model));
}

TEST(InferenceClientModels, ListingParsesAndClassifies) {
  struct Case {
    std::string name;
    ApiFormat format;
    std::string provider;
    std::optional<std::string> base;  // appended to the fake's address
    Answer answer;
    std::string result;  // ids joined with ",", or the error text
    std::string target;
  };
  // Entries without a string id are skipped and duplicates are kept, so the first list gives
  // "a,a". Only one "models/" prefix is cut, so "models/models/g" becomes "models/g". The
  // "/ignored" bases do not show up in the targets of the google and anthropic formats, and a base
  // ending in "/v1/" does not get the version twice.
  const std::vector<Case> cases = {
      {"data ids", ApiFormat::ChatCompletions, "openai", "/v1/", Answer{200, {R"({"data":[{"id":"a"},{},{"id":5},"b",{"id":"a"}]})"}}, "a,a", "/v1/models"},
      {"empty", ApiFormat::Responses, "openai", std::nullopt, Answer{200, {R"({"data":[]})"}}, "", "/v1/models"},
      {"gemini names", ApiFormat::GenerateContent, "google", "/ignored", Answer{200, {R"({"models":[{"name":"models/models/g"},{"name":"tuned/x"}]})"}},
       "models/g,tuned/x", "/v1beta/models"},
      {"messages", ApiFormat::Messages, "anthropic", "/ignored", Answer{200, {R"({"data":[{"id":"claude"}]})"}}, "claude", "/v1/models"},
      {"no data", ApiFormat::ChatCompletions, "openai", std::nullopt, Answer{200, {R"({"object":"list"})"}},
       "Failed to parse stream: Missing 'data' array in response", "/v1/models"},
      {"top-level array", ApiFormat::Messages, "anthropic", std::nullopt, Answer{200, {"[]"}}, "Failed to parse stream: Missing 'data' array in response", "/v1/models"},
      {"no models", ApiFormat::GenerateContent, "google", std::nullopt, Answer{200, {"{}"}}, "Failed to parse stream: Missing 'models' array in response", "/v1beta/models"},
      {"204 empty", ApiFormat::ChatCompletions, "openai", std::nullopt, Answer{204, {}},
       "Failed to parse stream: Failed to parse models response: EOF while parsing a value at line 1 column 0", "/v1/models"},
      {"429 quota code", ApiFormat::Responses, "openai", std::nullopt, Answer{429, {R"({"error":{"code":"insufficient_quota","message":"no money"}})"}},
       "Insufficient quota for openai: no money (check billing/quota)", "/v1/models"},
      {"429", ApiFormat::ChatCompletions, "openai", std::nullopt, Answer{429, {"{}"}}, "Rate limited, retry after 1000ms", "/v1/models"},
      {"403 billing", ApiFormat::ChatCompletions, "openai", std::nullopt, Answer{403, {R"({"message":"check billing"})"}},
       "Insufficient quota for openai: check billing (check billing/quota)", "/v1/models"},
      {"messages 403 quota", ApiFormat::Messages, "anthropic", std::nullopt, Answer{403, {"quota"}}, "API error: 403 - quota", "/v1/models"},
      {"gemini 429 quota", ApiFormat::GenerateContent, "google", std::nullopt,
       Answer{429, {gemini_exhausted("GenerateRequestsPerDayPerProjectPerModel-FreeTier", "1500", "")}},
       "Insufficient quota for google: You exceeded your current quota, please check your plan and billing details. (check billing/quota)",
       "/v1beta/models"},
      {"gemini 429 rate", ApiFormat::GenerateContent, "google", std::nullopt, Answer{429, {"Quota exceeded"}}, "Rate limited, retry after 1000ms",
       "/v1beta/models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.provider.script({c.answer});
    std::optional<std::string> base;
    // Without a base in the case the option stays empty, and the client uses the address that the
    // harness configured.
    if (c.base) base = h.provider.base() + *c.base;
    auto r = h.client->list_models(c.provider, c.format, base);
    std::string got;
    if (r) {
      for (size_t i = 0; i < r->size(); ++i) got += (i ? "," : "") + (*r)[i];
    } else {
      got = r.error().to_string();
    }
    EXPECT_EQ(got, c.result);
    // Exactly one request even for the 429 cases: a listing reports a rate limit at once, where a
    // stream would try again.
    ASSERT_EQ(h.provider.seen().size(), 1u);
    EXPECT_EQ(h.provider.seen()[0].method, "GET");
    EXPECT_EQ(h.provider.seen()[0].target, c.target);
  }
  Harness h;
  auto none = h.client->list_models("xai", ApiFormat::ChatCompletions, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "No API key configured for xai");
  // The missing key is found before anything is sent.
  EXPECT_TRUE(h.provider.seen().empty());
}

// A keyless endpoint (a connected local engine) is listed under its own base in each format's shape,
// and no key of any provider travels with the request; a base that is not http(s) is refused.
TEST(InferenceClientModels, KeylessListingSendsNoKey) {
  struct Case {
    ApiFormat format;
    std::string base_suffix;
    std::string body;
    std::string target;
    std::string ids;
  };
  // The bases end in a slash, in "/v1" or in nothing, and each leads to the same kind of versioned
  // path, with "/v1beta" for GenerateContent.
  const Case cases[] = {
      {ApiFormat::ChatCompletions, "/", R"({"data":[{"id":"q1"},{"id":"q2"}]})", "/v1/models", "q1,q2"},
      {ApiFormat::Responses, "/v1", R"({"data":[{"id":"q1"}]})", "/v1/models", "q1"},
      {ApiFormat::Messages, "", R"({"data":[{"id":"c"}]})", "/v1/models", "c"},
      {ApiFormat::GenerateContent, "", R"({"models":[{"name":"models/g"}]})", "/v1beta/models", "g"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.provider.script({Answer{200, {c.body}}});
    auto r = h.client->list_keyless_models("engine", c.format, h.provider.base() + c.base_suffix);
    ASSERT_TRUE(r) << r.error().to_string();
    std::string got;
    for (size_t i = 0; i < r->size(); ++i) got += (i ? "," : "") + (*r)[i];
    EXPECT_EQ(got, c.ids);
    ASSERT_EQ(h.provider.seen().size(), 1u);
    const Seen seen = h.provider.seen()[0];  // a copy: seen() returns the list by value
    EXPECT_EQ(seen.target, c.target);
    // The key store does hold keys for these formats, so the check shows that they are left out
    // and not merely absent.
    for (const char* name : {"Authorization", "x-api-key", "x-goog-api-key"}) EXPECT_EQ(header(seen, name), "<none>") << name;
  }
  Harness h;
  h.provider.script({Answer{401, {"no"}}});
  auto refused = h.client->list_keyless_models("engine", ApiFormat::ChatCompletions, h.provider.base());
  ASSERT_FALSE(refused);
  // The text of the first answer comes back, so a 401 is final; another attempt would have met the
  // unscripted 599.
  EXPECT_EQ(refused.error().to_string(), "API error: 401 - no");
  for (const char* bad : {"ftp://127.0.0.1:9", "127.0.0.1:9", ""}) {
    auto r = h.client->list_keyless_models("engine", ApiFormat::ChatCompletions, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().to_string(), "Invalid request: Invalid base address for provider engine") << bad;
  }
}

// Who a line about a model's requests names: the provider as the user knows it, at the address its
// requests go to, chosen as a request chooses it (the model's endpoint, the user's base, the
// provider's default); the provider alone without one, or for the local engine.
TEST(InferenceClientLines, TheyNameTheProviderAndWhereItIsAsked) {
  ClientSettings settings;
  // The path and the trailing space of this base must not appear in the line, which keeps only
  // scheme, host and port.
  settings.providers.user_base = [](std::string_view p) -> std::optional<std::string> {
    if (p == "anthropic") return "http://127.0.0.1:8123/gateway/ ";
    return std::nullopt;
  };
  // Knows two names only; for other providers the line falls back to the id itself, as with
  // "google".
  settings.provider_name = [](std::string_view p) -> std::optional<std::string> {
    if (p == "openai") return "OpenAI";
    if (p == "anthropic") return "Anthropic";
    return std::nullopt;
  };
  const auto model = [](ApiFormat f, std::optional<std::string> auth, std::optional<std::string> endpoint) {
    ModelId m;
    m.api_format = f;
    m.name = "m";
    m.auth_provider = std::move(auth);
    m.endpoint = std::move(endpoint);
    return m;
  };
  struct Case {
    ModelId model;
    std::string said;
  };
  // Without an auth provider the format picks one, so Messages gives Anthropic and its user base.
  // An endpoint beats the provider's default address and loses its path and query. For
  // "my-gateway" no address is known, so the name stands alone.
  const Case cases[] = {
      {model(ApiFormat::Responses, "openai", std::nullopt), "OpenAI at https://api.openai.com"},
      {model(ApiFormat::Messages, std::nullopt, std::nullopt), "Anthropic at http://127.0.0.1:8123"},
      {model(ApiFormat::ChatCompletions, "openai", "https://eu.example.test/v1?x=1"), "OpenAI at https://eu.example.test"},
      {model(ApiFormat::GenerateContent, std::nullopt, std::nullopt), "google at https://generativelanguage.googleapis.com"},
      {model(ApiFormat::ChatCompletions, "my-gateway", std::nullopt), "my-gateway"},
      {model(ApiFormat::Responses, "Ambrel", std::nullopt), "ambrel"},
  };
  for (const auto& c : cases) EXPECT_EQ(asked_at(settings, c.model), c.said);
}

}  // namespace

}  // namespace core_inference_test
