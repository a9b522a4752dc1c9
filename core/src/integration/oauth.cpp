#include "core/integration/oauth.hpp"

#include <nlohmann/json.hpp>

#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "json_util.hpp"

namespace kivo::integration {

namespace bj = base::json;

std::string to_json_text(const OAuthConfig& c, bool with_secret) { return detail::dump(detail::to_ordered(c, with_secret)); }

bj::ReadResult<OAuthConfig> read_oauth_config(const bj::Node& n) {
  static constexpr std::string_view kFields[] = {"client_id", "client_secret", "auth_url", "token_url",
                                                 "scopes",    "pkce_required", "redirect_uri"};
  OAuthConfig c;
  bj::StructReader r(n, "OAuthConfig", kFields);
  auto ok = r.read(
      [&](size_t i, const bj::Node& v) -> bj::ReadResult<void> {
        switch (i) {
          case 0: return bj::read_into(v, c.client_id);
          case 1: return bj::read_into(v, c.client_secret);
          case 2: return bj::read_into(v, c.auth_url);
          case 3: return bj::read_into(v, c.token_url);
          case 4: return detail::read_string_list(v, c.scopes);
          case 5: return bj::read_into(v, c.pkce_required);
          default: return bj::read_into(v, c.redirect_uri);
        }
      },
      [](size_t i) { return i == 1 || i == 5 || i == 6; });
  if (!ok) return std::unexpected(ok.error());
  if (auto q = r.require({0, 2, 3, 4}); !q) return std::unexpected(q.error());
  return c;
}

bj::ReadResult<OAuthConfig> read_oauth_config_text(std::string_view text) { return bj::read_text(text, read_oauth_config); }

std::string new_code_verifier() { return base::base64url_encode(base::random_bytes(32)); }

std::string s256_code_challenge(std::string_view verifier) {
  base::Sha256 h;
  h.update(verifier);
  const auto digest = h.finish();
  return base::base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length is not secret (a state always has 32 digits); the contents are compared without an
  // early exit.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string OAuthFlow::auth_url_for(std::string_view state, const std::optional<std::string>& code_verifier) const {
  using base::http::percent_encode;
  const std::string_view redirect = config_.redirect_uri ? std::string_view(*config_.redirect_uri) : kDefaultRedirectUri;
  std::string url = config_.auth_url;
  // An authorization endpoint may carry a query of its own (a tenant, say): ours is added to it.
  url += config_.auth_url.find('?') == std::string::npos ? "?client_id=" : "&client_id=";
  url += percent_encode(config_.client_id);
  url += "&redirect_uri=";
  url += percent_encode(redirect);
  url += "&response_type=code&state=";
  url += percent_encode(state);
  if (!config_.scopes.empty()) {
    std::string joined;
    for (size_t i = 0; i < config_.scopes.size(); ++i) {
      if (i) joined += ' ';
      joined += config_.scopes[i];
    }
    url += "&scope=";
    url += percent_encode(joined);
  }
  if (code_verifier) {
    url += "&code_challenge=";
    url += s256_code_challenge(*code_verifier);
    url += "&code_challenge_method=S256";
  }
  return url;
}

AuthRequest OAuthFlow::generate_auth_url() const {
  AuthRequest out;
  out.state = base::to_hex(base::random_bytes(16));
  if (config_.pkce_required) out.code_verifier = new_code_verifier();
  out.url = auth_url_for(out.state, out.code_verifier);
  return out;
}

}  // namespace kivo::integration
