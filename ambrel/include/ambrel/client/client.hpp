#pragma once
// The local engine client: a connection to the engine's sockets plus the model registry, and the
// two request paths over it. `aresponses` runs a Responses-style request (a stream of response
// events, or one complete response object); `achat` and `chat` run a chat request with several
// candidates and keep the best ones by mean log-probability per generated token.
//
// Calls block the calling thread. Waiting for the model is bounded by the registry's limits, and
// waiting for the engine's next delta by `ClientOptions::delta_idle_timeout`. A collected answer
// fails with "Request failed: …" when the engine's deltas end before the final ones, or when a kept
// candidate carries an engine error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ambrel/engine/delta.hpp"
#include "ambrel/engine/ipc_client.hpp"
#include "ambrel/engine/requests.hpp"
#include "ambrel/engine/response_events.hpp"
#include "ambrel/model/registry.hpp"
#include "base/channel.hpp"

namespace ambrel::client {

// One engine delta as a chat answer keeps it: without state events and the cached and reasoning
// token counts.
struct ClientDelta : ipc::DeltaRecord {
  static ClientDelta from(ipc::ResponseDelta delta) { return ClientDelta{static_cast<ipc::DeltaRecord&&>(std::move(delta))}; }
};

struct UsageStats {
  uint32_t prompt_tokens = 0;
  uint32_t completion_tokens = 0;
  uint32_t total_tokens = 0;
  bool operator==(const UsageStats&) const = default;
};

struct ClientResponse {
  std::string text;
  std::vector<ClientDelta> deltas;
  std::optional<std::string> finish_reason;
  UsageStats usage;
};

struct CandidateState {
  std::optional<double> cumulative_logprob;
  std::string text;
  std::vector<ClientDelta> deltas;
  std::optional<std::string> finish_reason;
  std::optional<uint32_t> generation_len;
  uint32_t completion_tokens = 0;
  uint32_t prompt_tokens = 0;
  bool finished = false;
};

std::vector<CandidateState> select_best_candidates(std::vector<CandidateState> candidates, uint32_t best, uint32_t final);
ClientResponse build_response_from_candidates(std::vector<CandidateState> candidates);
ClientResponse aggregate_response(std::vector<ClientDelta> deltas);

// The answer of a non-streaming Responses-style request, with the request's settings echoed.
struct ResponseObject {
  responses::ResponseSnapshot response;
  std::optional<std::string> instructions;
  std::optional<double> temperature, top_p, min_p, frequency_penalty, presence_penalty;
  std::optional<int32_t> top_k, max_output_tokens, top_logprobs, max_tool_calls;
  std::vector<RawJson> tools;
  std::optional<RawJson> tool_choice;
  std::optional<RawJson> text;
  std::map<std::string, std::string> metadata;
};

using ChatResult = std::variant<ClientResponse, base::Receiver<ipc::ResponseDelta>>;
using ResponsesResult = std::variant<base::Receiver<responses::ResponseEvent>, std::unique_ptr<ResponseObject>>;

struct ClientOptions {
  ipc::IpcOptions ipc;
  std::chrono::milliseconds delta_idle_timeout{std::chrono::minutes(10)};
};

class Client {
 public:
  // Connects to the engine's sockets and hands the connection to the registry, whose models the
  // engine's "model_loaded" events complete.
  static std::expected<Client, ClientError> connect(std::shared_ptr<model::ModelRegistry> registry, ClientOptions options = {});

  std::expected<ChatResult, ClientError> achat(const std::string& model_id, std::vector<ChatMessage> messages,
                                               SamplingParams params, bool stream);
  std::expected<ClientResponse, ClientError> chat(const std::string& model_id, std::vector<ChatMessage> messages,
                                                  SamplingParams params);
  std::expected<ResponsesResult, ClientError> aresponses(const std::string& model_id, const responses::ResponsesRequest& request,
                                                         bool stream);

  const std::shared_ptr<ipc::IPCClient>& ipc() const { return ipc_; }
  const std::shared_ptr<model::ModelRegistry>& registry() const { return registry_; }

 private:
  Client(std::shared_ptr<ipc::IPCClient> ipc, std::shared_ptr<model::ModelRegistry> registry, ClientOptions options)
      : ipc_(std::move(ipc)), registry_(std::move(registry)), options_(options) {}
  std::shared_ptr<ipc::IPCClient> ipc_;
  std::shared_ptr<model::ModelRegistry> registry_;
  ClientOptions options_;
};

}  // namespace ambrel::client
