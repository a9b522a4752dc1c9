// An HTTP integration's sign-in to its MCP server (core/mcp_client/oauth.hpp), its tokens in the
// credential store.
#include <fmt/core.h>

#include "base/log.hpp"
#include "base/url.hpp"
#include "core/integration/module.hpp"
#include "core/integration/secrets.hpp"
#include "core/mcp_client/oauth.hpp"

namespace kivo::integration {

namespace {

class CredentialTokenStore final : public mcp_client::oauth::TokenStore {
 public:
  CredentialTokenStore(std::shared_ptr<credentials::CredentialStore> store, std::string key) : store_(std::move(store)), key_(std::move(key)) {}
  std::optional<std::string> load() override {
    auto v = store_->get(key_);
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

}  // namespace

std::shared_ptr<mcp_client::HttpAuthorizer> http_authorizer(std::shared_ptr<credentials::CredentialStore> store,
                                                            const Integration& integration, const std::string& url) {
  if (integration.auth_type == AuthType::ApiKey || !store) return nullptr;
  mcp_client::oauth::Options o;
  o.open_browser = mcp_client::oauth::open_in_desktop_browser;
  o.store = std::make_shared<CredentialTokenStore>(store, secrets::oauth_tokens_key(integration.slug));
  if (integration.oauth_config && !integration.oauth_config->client_id.empty()) {
    auto config = secrets::resolve(*store, integration.slug, *integration.oauth_config);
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
                                     const std::shared_ptr<credentials::CredentialStore>& store, const Integration& integration) {
  if (!integration.transport_config) return hv_message("Integration has no transport config");
  if (!std::holds_alternative<HttpTransport>(*integration.transport_config)) return connect_integration(runtime, *store, integration);
  auto resolved = secrets::resolve(*store, integration.slug, *integration.transport_config);
  if (!resolved) return std::unexpected(resolved.error());
  const auto& h = std::get<HttpTransport>(*resolved);
  return runtime.connect_http(integration.id, h.url, h.headers, http_authorizer(store, integration, h.url));
}

}  // namespace kivo::integration
