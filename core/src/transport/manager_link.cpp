/*
 * Adapts the harness manager to the connection interface the transports use, so that they need not
 * know its error type. Most calls are forwarded directly; connecting and starting a server first
 * make the manager reload its definitions when it does not know the id. The adapter keeps no state
 * besides its share of the manager.
 */
#include <nlohmann/json.hpp>

#include "core/agents/harness_link.hpp"
#include "core/harness_manager/manager.hpp"

namespace kivo::transport {
namespace {

// The manager's errors reach the transports as their display texts.
class ManagerConnections final : public HarnessConnections {
 public:
  explicit ManagerConnections(std::shared_ptr<harness_manager::HarnessManager> m) : m_(std::move(m)) {}
  std::expected<void, std::string> send_message(const std::string& id, const Json& message) override {
    auto r = m_->send_message(id, message);
    if (!r) return std::unexpected(r.error().to_string());
    return {};
  }
  std::expected<base::Receiver<Json>, std::string> register_thread(const std::string& id, const std::string& key) override {
    auto r = m_->register_thread(id, key);
    if (!r) return std::unexpected(r.error().to_string());
    return std::move(*r);
  }
  std::expected<void, std::string> deregister_thread(const std::string& id, const std::string& key) override {
    auto r = m_->deregister_thread(id, key);
    if (!r) return std::unexpected(r.error().to_string());
    return {};
  }
  // Success means the harness is connected or a connection is already under way: "connecting" and
  // "reconnecting" return at once without waiting for the outcome.
  std::expected<void, std::string> ensure_connected(const std::string& id) override {
    auto s = m_->get_status(id);
    // A harness the registry added after the manager read its definitions is read in first.
    if (!s) {
      if (auto r = m_->reload(); !r) return std::unexpected(r.error().to_string());
      s = m_->get_status(id);
      // One reload is all that is tried; an id still unknown after it is reported by name.
      if (!s) return std::unexpected("Harness not found: " + id);
    }
    // A gateway whose turns open their own sockets is asked again whether it answers.
    if (s->transport_type != "zeroclaw-gateway" && (s->state == "connected" || s->state == "connecting" || s->state == "reconnecting"))
      return {};
    // Reached in any other state, and by a "zeroclaw-gateway" harness in every state, even
    // "connected".
    if (auto r = m_->open_connection_for_turn(id); !r) return std::unexpected(r.error().to_string());
    return {};
  }
  std::expected<std::optional<std::string>, std::string> gateway_token(const std::string& id) override {
    auto t = m_->gateway_token(id);
    if (!t) return std::unexpected(t.error().to_string());
    // Success with an empty optional means there is no token, which differs from the error above.
    return std::move(*t);
  }
  std::expected<std::optional<ServerCredentials>, std::string> server_credentials(const std::string& id) override {
    auto c = m_->server_credentials(id);
    if (!c) return std::unexpected(c.error().to_string());
    // On success this adapter always fills the optional, so a caller here sees either credentials
    // or an error.
    return std::optional<ServerCredentials>(ServerCredentials{std::move(c->username), std::move(c->password)});
  }
  std::expected<void, std::string> start_server(const std::string& id) override {
    // Unlike ensure_connected, the id is not looked up again after the reload; if it is still
    // unknown, start_server decides the result.
    if (!m_->get_status(id)) {
      if (auto r = m_->reload(); !r) return std::unexpected(r.error().to_string());
    }
    auto r = m_->start_server(id);
    if (!r) return std::unexpected(r.error().to_string());
    return {};
  }
  std::optional<std::string> agent_alias(const std::string& id) override { return m_->agent_alias(id); }
  bool ended_launched_server(const std::string& id) override { return m_->ended_launched_server(id); }
  std::shared_ptr<void> hold_for_quit() override { return m_->hold_for_quit(); }
  std::optional<harness_manager::zeroclaw::Gateway> zeroclaw_gateway(const std::string& id) override { return m_->zeroclaw_gateway(id); }
  std::optional<std::string> state(const std::string& id) override {
    auto s = m_->get_status(id);
    // No value means the manager gave no status for this id, which callers can tell from any state
    // text.
    if (!s) return std::nullopt;
    return s->state;
  }

 private:
  // Shared ownership: the manager lives at least as long as a transport holds these connections.
  std::shared_ptr<harness_manager::HarnessManager> m_;
};

}  // namespace

std::shared_ptr<HarnessConnections> connections_of(std::shared_ptr<harness_manager::HarnessManager> manager) {
  // Without a manager there is no adapter, so holders of the result must check it for null before
  // calling it.
  if (!manager) return nullptr;
  return std::make_shared<ManagerConnections>(std::move(manager));
}

}  // namespace kivo::transport
