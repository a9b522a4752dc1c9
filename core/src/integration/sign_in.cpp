// An HTTP integration's sign-in to its MCP server (core/mcp_client/oauth.hpp), its tokens in the
// credential store.
#include <fmt/core.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "base/log.hpp"
#include "base/url.hpp"
#include "core/integration/module.hpp"
#include "core/integration/secrets.hpp"
#include "core/mcp_client/oauth.hpp"

namespace kivo::integration {

namespace {

// Adapts the credential store to the sign-in's token interface by fixing one key. It shares
// ownership of the store, so it can outlive the call that made it.
class CredentialTokenStore final : public mcp_client::oauth::TokenStore {
 public:
  CredentialTokenStore(std::shared_ptr<credentials::CredentialStore> store, std::string key) : store_(std::move(store)), key_(std::move(key)) {}
  std::optional<std::string> load() override {
    auto v = store_->get(key_);
    // A failed read is treated like no saved sign-in: the caller gets none and the fault shows
    // only in the log.
    if (!v) {
      base::log::warn("integration::sign_in", "Could not read the kept sign-in: {}", v.error().to_string());
      return std::nullopt;
    }
    return *v;
  }
  HvExpected<void> save(const std::string& text) override { return store_->set(key_, text); }

 private:
  std::shared_ptr<credentials::CredentialStore> store_;
  std::string key_;
};

// A bound of the sign-in in whole seconds from the environment (KIVO_SIGN_IN_STEP_SECONDS for each
// step's requests, KIVO_SIGN_IN_BROWSER_SECONDS for the browser's return), for a user on a slow
// network or a test that cannot wait minutes; anything but 1 to 3600 leaves the default.
std::optional<std::chrono::seconds> bound_from_environment(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  // `90` gives 90 seconds. `90s` stops at the `s`, and text without digits stops at its start, so
  // `*end` is not zero. A number too large for long comes back as LONG_MAX and fails the upper
  // bound.
  if (*end != '\0' || n < 1 || n > 3600) return std::nullopt;
  return std::chrono::seconds(n);
}

}  // namespace

std::shared_ptr<mcp_client::HttpAuthorizer> http_authorizer(std::shared_ptr<credentials::CredentialStore> store,
                                                            const Integration& integration, const std::string& url,
                                                            std::shared_ptr<mcp_client::SignInBoard> board,
                                                            std::function<void(const std::string& address)> signing_in, bool attended) {
  // With null the connection goes on without an authorizer. ApiKey is the one type turned away:
  // AuthType::None still gets an authorizer.
  if (integration.auth_type == AuthType::ApiKey || !store) return nullptr;
  mcp_client::oauth::Options o;
  o.attended = attended;
  o.open_browser = [signing_in = std::move(signing_in)](const std::string& address) -> HvExpected<void> {
    auto opened = mcp_client::oauth::open_in_desktop_browser(address);
    if (opened && signing_in) signing_in(address);
    return opened;
  };
  o.server_name = integration.name;
  if (auto step = bound_from_environment("KIVO_SIGN_IN_STEP_SECONDS")) o.discovery_timeout = o.step_timeout = *step;
  if (auto browser = bound_from_environment("KIVO_SIGN_IN_BROWSER_SECONDS")) o.sign_in_timeout = *browser;
  o.board = std::move(board);
  o.board_key = integration.id;
  // `store` is copied rather than moved because it is used again below to resolve the client
  // secret. The key is the one complete_oauth_flow saves under, so both ways of signing in share
  // one item.
  o.store = std::make_shared<CredentialTokenStore>(store, secrets::oauth_tokens_key(integration.slug));
  if (integration.oauth_config && !integration.oauth_config->client_id.empty()) {
    auto config = secrets::resolve(*store, integration.slug, *integration.oauth_config);
    // If the secret cannot be read, the authorizer is still built, only without the pre-registered
    // client.
    if (config) {
      mcp_client::oauth::ClientRegistration pre;
      pre.client_id = config->client_id;
      pre.client_secret = config->client_secret;
      if (config->redirect_uri) {
        // A loopback redirect registered with the server keeps its port.
        if (auto u = base::parse_url(*config->redirect_uri); u && u->scheme == "http" && u->port) {
          pre.redirect_uri = *config->redirect_uri;
          o.redirect_port = *u->port;
        }
      }
      o.pre_registered = std::move(pre);
    } else {
      base::log::warn("integration::sign_in", "The OAuth client secret of {} could not be read: {}", integration.slug,
                      config.error().to_string());
    }
  }
  return std::make_shared<mcp_client::oauth::Authorizer>(url, std::move(o));
}

HvExpected<void> connect_integration(mcp_client::McpClientRuntimeManager& runtime,
                                     const std::shared_ptr<credentials::CredentialStore>& store, const Integration& integration,
                                     std::function<void(const std::string& address)> signing_in) {
  if (!integration.transport_config) return hv_message("Integration has no transport config");
  // Stdio servers go to the overload that takes no sign-in callback. `store` must not be null
  // here: both paths dereference it, though http_authorizer itself accepts null.
  if (!std::holds_alternative<HttpTransport>(*integration.transport_config)) return connect_integration(runtime, *store, integration);
  auto resolved = secrets::resolve(*store, integration.slug, *integration.transport_config);
  if (!resolved) return std::unexpected(resolved.error());
  // resolve keeps the kind of transport, so this get holds after the check above.
  const auto& h = std::get<HttpTransport>(*resolved);
  return runtime.connect_http(integration.id, h.url, h.headers,
                              http_authorizer(store, integration, h.url, runtime.sign_ins(), std::move(signing_in)));
}

// Trades the authorization code for tokens and marks the integration connected. Each step returns
// on failure before the next one starts, so mark_connected runs only once the tokens are stored.
HvExpected<void> complete_oauth_flow(IntegrationManager& m, credentials::CredentialStore& store, const std::string& id,
                                     const std::string& code, const std::string& state, const std::string& redirect_uri) {
  auto row = m.get(id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return hv_message("Integration not found");
  const Integration& i = **row;
  if (!i.oauth_config) return hv_message("Missing OAuth config");
  // The state is checked before the code is sent anywhere, and the result carries the PKCE
  // verifier if there is one.
  auto accepted = m.accept_oauth_state(id, state);
  if (!accepted) return std::unexpected(accepted.error());
  auto config = secrets::resolve(store, i.slug, *i.oauth_config);
  if (!config) return std::unexpected(config.error());
  // A verifier is sent whenever there is one; `pkce_required` only decides whether its absence is
  // an error.
  if (config->pkce_required && !accepted->code_verifier) return hv_message("The sign-in's PKCE verifier is missing");
  std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "authorization_code"}, {"code", code}, {"redirect_uri", redirect_uri}};
  if (accepted->code_verifier) form.emplace_back("code_verifier", *accepted->code_verifier);
  const mcp_client::oauth::ClientRegistration client{config->client_id, config->client_secret, "", redirect_uri};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // With a secret the client authenticates by HTTP Basic, without one it is a public client. OAuth
  // wants `redirect_uri` equal to the one in the authorization request, which begin_oauth_flow
  // ensures by passing the same string to both.
  auto tokens = mcp_client::oauth::request_tokens(config->token_url, client, client.client_secret ? "client_secret_basic" : "none",
                                                  std::move(form), now);
  if (!tokens) return std::unexpected(tokens.error());
  mcp_client::oauth::StoredAuthorization kept;
  if (auto u = base::parse_url(config->token_url)) kept.issuer = u->scheme + "://" + u->authority;
  kept.token_endpoint = config->token_url;
  kept.tokens = std::move(*tokens);
  const std::string key = secrets::oauth_tokens_key(i.slug);
  if (auto r = store.set(key, mcp_client::oauth::to_json_text(kept)); !r) return hv_message("Failed to keep the sign-in: " + r.error().to_string());
  return m.mark_connected(id, key);
}

// Starts the flow and returns what the app should open: the listener's page or, without a
// listener, what start_oauth_flow gives. `m` is used only before the return; the background thread
// reaches a manager through `later`.
HvExpected<std::string> begin_oauth_flow(IntegrationManager& m, ManagerRunner later, std::shared_ptr<credentials::CredentialStore> store,
                                         const std::string& id, std::chrono::milliseconds timeout, std::function<void()> signed_in) {
  auto row = m.get(id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return hv_message("Integration not found");
  const Integration& i = **row;
  uint16_t port = 0;
  bool listen = true;
  if (i.oauth_config && i.oauth_config->redirect_uri && !i.oauth_config->redirect_uri->empty()) {
    auto u = base::parse_url(*i.oauth_config->redirect_uri);
    // Listening needs a redirect to this machine over plain http. `localhost` with port 8765 gives
    // port 8765, a config without a redirect leaves port 0, and an https redirect or one that does
    // not parse turns listening off.
    listen = u && u->scheme == "http" && (u->host == "127.0.0.1" || u->host == "localhost" || u->host == "::1");
    if (listen && u->port) port = *u->port;
  }
  // No thread waits for the code in this case; it has to come in through complete_oauth_flow by
  // another route.
  if (!listen) return m.start_oauth_flow(id);
  auto listener = mcp_client::oauth::LoopbackRedirect::open(port);
  if (!listener) return std::unexpected(listener.error());
  const std::string redirect_uri = (*listener)->redirect_uri();
  auto url = m.start_oauth_flow(id, redirect_uri);
  if (!url) return url;
  const std::string state = mcp_client::oauth::state_of(*url);
  // What the app opens is the listener's page: the address itself (its state and challenge)
  // would show in the opener's arguments to every local user.
  const std::string page = (*listener)->start_page(*url);
  // Has to come after start_page, since the listener moves into the thread. The thread is detached
  // and may outlive this call, so it owns what it uses and refers to none of the locals here.
  std::thread([l = std::shared_ptr<mcp_client::oauth::LoopbackRedirect>(std::move(*listener)), later = std::move(later),
               store = std::move(store), id, state, redirect_uri, timeout, signed_in = std::move(signed_in)] {
    auto code = l->wait(state, timeout);
    bool connected = false;
    // The callback captures the thread's locals by reference, so `later` must run it before
    // returning; `connected` is read right after.
    auto done = later([&](IntegrationManager& manager) -> HvExpected<void> {
      auto finished = code ? complete_oauth_flow(manager, *store, id, *code, state, redirect_uri)
                           : HvExpected<void>(std::unexpected(code.error()));
      connected = finished.has_value();
      if (finished) return {};
      base::log::warn("integration::sign_in", "The OAuth sign-in of {} did not finish: {}", id, finished.error().to_string());
      // A sign-in that failed but was recorded counts as success for `later`, so `done` reports
      // trouble with the recording, not with the sign-in.
      return manager.mark_error(id, "OAuth sign-in failed: " + finished.error().to_string());
    });
    if (!done) base::log::warn("integration::sign_in", "Could not record the OAuth sign-in of {}: {}", id, done.error().to_string());
    if (connected && signed_in) signed_in();
  }).detach();
  return page;
}

}  // namespace kivo::integration
