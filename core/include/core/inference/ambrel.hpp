#pragma once
// The inference front's door to the local engine: starts or joins the user's shared engine,
// holds this process's lease on it, connects a local-engine client, and streams local-model
// requests through that client after converting them to its Responses-style form.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>

#include "ambrel/client/client.hpp"
#include "ambrel/engine/fetch.hpp"
#include "ambrel/engine/lifecycle.hpp"
#include "ambrel/engine/requests.hpp"
#include "ambrel/model/registry.hpp"
#include "core/inference/client.hpp"
#include "core/inference/error.hpp"
#include "core/inference/types.hpp"

namespace kivo::inference {

// The local engine client's request for an InferenceRequest. InvalidRequest "Inference request
// must include at least one message" when there is no message.
InferenceResult<ambrel::client::responses::ResponsesRequest> convert_request(const InferenceRequest& request);

struct AmbrelProviderOptions {
  // Where engine releases come from (the maker's backend); empty: an engine that is not installed
  // cannot be fetched.
  ambrel::engine::fetch::FetcherOptions fetcher;
  // The model hub (endpoint, cache, token) and the registry's limits.
  ambrel::model::RegistryOptions registry;
  ambrel::engine::lifecycle::EngineOptions engine;
  ambrel::client::ClientOptions client;
};

class AmbrelProvider : public LocalEngine {
 public:
  // Creates the model registry; Internal "Failed to create model registry" when it cannot be.
  static InferenceResult<std::shared_ptr<AmbrelProvider>> create(AmbrelProviderOptions options = {});
  ~AmbrelProvider() override;

  // Starts or joins the shared engine, takes the lease, waits for its first heartbeat (a launched
  // engine that does not report in is stopped) and connects the client. Nothing happens while
  // connected.
  InferenceResult<void> connect();
  // Connects a client to an engine that already runs; no launch, no lease.
  InferenceResult<void> connect_only();
  // A client is held and engine.pid names a live engine.
  bool is_connected() const override;
  std::shared_ptr<ambrel::client::Client> current_client() const;
  // Stops the shared engine, whoever holds leases on it; the provider keeps its handles.
  InferenceResult<void> shutdown();

  InferenceResult<InferenceStream> stream(const InferenceRequest& request, std::stop_token stop) override;

  const std::shared_ptr<ambrel::model::ModelRegistry>& registry() const { return registry_; }

 private:
  AmbrelProvider(std::shared_ptr<ambrel::model::ModelRegistry> registry, AmbrelProviderOptions options);
  // Empties the state; the handles are dropped by the caller after the state lock is released.
  struct Handles {
    std::optional<ambrel::engine::lifecycle::InferenceEngine> engine;
    std::shared_ptr<ambrel::client::Client> client;
  };
  Handles take_state();
  InferenceResult<std::shared_ptr<ambrel::client::Client>> connect_client() const;

  std::shared_ptr<ambrel::model::ModelRegistry> registry_;
  AmbrelProviderOptions options_;
  std::mutex connect_mu_;  // connect and connect_only, one at a time
  mutable std::shared_mutex state_mu_;
  Handles state_;
};

}  // namespace kivo::inference
