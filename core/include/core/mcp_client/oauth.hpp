#pragma once
// Signing in to an MCP server that asks for OAuth 2.1 authorization, in the order MCP's
// authorization rules give: on a refusal, the server's protected resource metadata (RFC 9728),
// its authorization server's metadata (RFC 8414, or OpenID discovery), the client identified by
// a pre-registration, a client ID metadata document or dynamic registration (RFC 7591), then the
// authorization code flow with PKCE (S256) and the `resource` parameter, the user's browser
// coming back to a loopback listener (RFC 8252), and the code redeemed at the token endpoint with
// the method the server takes. Tokens are kept through a TokenStore and renewed when less than a
// tenth of their lifetime is left; only the server's refusal of the grant forgets them, a renewal
// that cannot reach it keeps them for the next connect. Each step is bounded and on the board,
// where one Cancel ends it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/mcp_client/sign_ins.hpp"
#include "core/mcp_client/transport.hpp"

namespace kivo::mcp_client::oauth {

// One parameter of a WWW-Authenticate challenge ("Bearer realm=x, scope=\"a b\"").
struct Challenge {
  std::string scheme;  // lower case, e.g. "bearer"
  std::optional<std::string> resource_metadata;
  std::optional<std::string> scope;
  std::optional<std::string> error;
};
// The first challenge of a header value; parameter names compared without regard to case.
Challenge parse_challenge(std::string_view www_authenticate);

// The addresses where the metadata of a protected resource at `server_url` may be, in the order
// to try: the path-inserted well-known address, then the origin's.
std::vector<std::string> protected_resource_metadata_urls(std::string_view server_url);
// The addresses of an authorization server's metadata for an issuer, in the order to try: with a
// path, "/.well-known/oauth-authorization-server/<path>", "/.well-known/openid-configuration/<path>",
// "<path>/.well-known/openid-configuration"; without one, the first two at the origin.
std::vector<std::string> authorization_server_metadata_urls(std::string_view issuer);

std::string new_code_verifier();
std::string s256_code_challenge(std::string_view verifier);

// How the client is known to the authorization server.
struct ClientRegistration {
  std::string client_id;
  std::optional<std::string> client_secret;
  // "none", "client_secret_basic" or "client_secret_post"; empty: chosen from the server's list.
  std::string token_endpoint_auth_method;
  // The redirect URI it was registered with (dynamic registrations only).
  std::string redirect_uri;
};

struct Tokens {
  std::string access_token;
  std::string token_type = "Bearer";
  std::optional<std::string> refresh_token;
  std::optional<int64_t> expires_at;  // seconds since the epoch
  std::string scope;
  // The account the sign-in ended on, when the server names it (an ID token's claims); for
  // display only.
  std::string account;
  // When they were issued (seconds since the epoch): with `expires_at`, their lifetime.
  std::optional<int64_t> issued_at;
};

// What is kept between runs for one server, as one JSON text.
struct StoredAuthorization {
  std::string issuer;
  // Where the tokens are refreshed, when it was known without discovery.
  std::string token_endpoint;
  std::optional<ClientRegistration> client;  // a dynamic registration
  std::optional<Tokens> tokens;
  // The account of tokens the authorization server refused to renew, kept for the words of the
  // card that asks to sign in again; empty while tokens are kept.
  std::string ended_account;
  // The authorization server refused to renew the tokens (they are gone): the sign-in has ended.
  bool renewal_refused = false;
};
std::string to_json_text(const StoredAuthorization& s);
std::optional<StoredAuthorization> read_stored_authorization(std::string_view text);

// Where a server's authorization is kept (the Secret Service in the app).
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual std::optional<std::string> load() = 0;
  virtual HvExpected<void> save(const std::string& text) = 0;
};

// What a redirect must carry besides its state (RFC 9207): the issuer's identifier in `iss`,
// compared as written whenever it is there, and required when the server says it sends it. An
// empty issuer: not checked.
struct RedirectIssuer {
  std::string issuer;
  bool required = false;
};

// A loopback listener for the browser's redirect (RFC 8252, section 7.3): 127.0.0.1, a port of
// its own (or the one asked for), one path. It answers every request and returns the code of the
// first redirect whose state matches; a redirect with another state is refused and waited past.
// Only connections of this machine's user are answered (another local user reaches loopback too).
// With a start page, the authorization address stays out of every process's arguments: the opener
// is given the page, which sends the browser on once and binds the redirect to that browser.
class LoopbackRedirect {
 public:
  // Port 0: any free port.
  static HvExpected<std::unique_ptr<LoopbackRedirect>> open(uint16_t port = 0, std::string path = "/oauth/callback");
  ~LoopbackRedirect();
  LoopbackRedirect(const LoopbackRedirect&) = delete;
  LoopbackRedirect& operator=(const LoopbackRedirect&) = delete;

  std::string redirect_uri() const;
  uint16_t port() const { return port_; }
  // The address of a one-use page of this listener that redirects the browser to
  // `authorization_url` and gives it a cookie; from then on a redirect is taken only with that
  // cookie (the latest one, once a fresh page was visited too). The page's address carries nothing
  // secret. Called before `wait`.
  std::string start_page(std::string authorization_url);
  // Told the address of a fresh one-use page each time the current one has been used (a browser
  // tab closed too early can open the sign-in again from there; the spent page answers 410).
  using FreshPage = std::function<void(const std::string& page)>;

  // The code of the redirect carrying `state`; an error when the server sent an error instead
  // ("The authorization server refused: access_denied"), when the answer names another issuer,
  // at the deadline (`timeout_text`), or "Sign-in cancelled" as soon as `stop` is requested.
  // Several connections are served side by side: one that sends nothing holds only itself, for at
  // most kRequestLimit.
  HvExpected<std::string> wait(std::string_view state, std::chrono::milliseconds timeout, const RedirectIssuer& iss = {},
                               std::stop_token stop = {},
                               std::string_view timeout_text = "Sign-in timed out: the browser did not come back",
                               FreshPage fresh_page = {});
  static constexpr std::chrono::milliseconds kRequestLimit{5000};

 private:
  static constexpr std::string_view kStartPath = "/oauth/start";
  LoopbackRedirect(int fd, uint16_t port, std::string path) : fd_(fd), port_(port), path_(std::move(path)) {}
  int fd_;
  uint16_t port_;
  std::string path_;
  std::string authorization_url_;  // set by start_page
  std::string visit_cookie_;
  bool start_taken_ = false;
  // The query of the page not yet used (empty: the first page, which has none).
  std::string fresh_query_;
};

struct Options {
  std::string client_name = "Kivo";
  // The client's registration made beforehand with the authorization server (from the
  // integration's settings); tried first.
  std::optional<ClientRegistration> pre_registered;
  // An https URL serving the client's metadata document, used as the client ID where the server
  // supports it.
  std::optional<std::string> client_metadata_url;
  // The redirect listener's port (0: any) when no registration names one.
  uint16_t redirect_port = 0;
  // Opens the authorization URL in the user's browser (or prints it) and returns at once; the
  // browser then comes back to the loopback listener.
  std::function<HvExpected<void>(const std::string& url)> open_browser;
  std::chrono::milliseconds sign_in_timeout{std::chrono::minutes(5)};
  // The whole discovery (the resource's and the authorization server's metadata) ends within this:
  // a server that accepts and never answers fails the sign-in naming its address.
  std::chrono::milliseconds discovery_timeout{std::chrono::seconds(10)};
  // The client registration, the code's exchange for tokens and a renewal each end within this,
  // naming the address that did not answer; a Cancel on the board ends each at once.
  std::chrono::milliseconds step_timeout{std::chrono::seconds(10)};
  // False: nobody is watching (the start-up's reconnection). Until the connect has succeeded, a
  // sign-in that needs the browser is not begun; the refusal fails with kSignInToContinue and no
  // page is opened. Kept tokens are still used and refreshed.
  bool attended = true;
  // The server as the user knows it (the integration's name); its host when empty.
  std::string server_name;
  // Where the browser step is shown while it waits, and cancelled from, under `board_key`.
  std::shared_ptr<SignInBoard> board;
  std::string board_key;
  // None: nothing is kept past the process.
  std::shared_ptr<TokenStore> store;
  // The clock, in seconds since the epoch (tests move it).
  std::function<int64_t()> now;
};

// The refusal of an unattended connect whose server needs the user's browser to sign in.
inline constexpr std::string_view kSignInToContinue = "Sign in to continue";

// The error codes of a token answer (RFC 6749, section 5.2) by which the authorization server
// refuses the grant itself: the refresh token is spent, revoked or not this client's, so the
// tokens are of no more use. Every other failure of a renewal keeps them.
bool grant_refused(std::string_view error_code);
// Whether tokens are due for renewal at `now`: less than a tenth of their lifetime left (their
// end itself when the lifetime is unknown).
bool renewal_due(const Tokens& tokens, int64_t now);

// The authorizer of one MCP server's HTTP transport.
//
// Until its connect has succeeded, a sign-in waits for the browser inside the request that met the
// refusal (the user pressed Connect and watches the card). Once connected, a refusal (a tool call
// of a party turn) never waits for the user: the browser step is started and left running, and
// the request fails at once with "Finish signing in to <server> in your browser: <address>".
class Authorizer final : public HttpAuthorizer, public std::enable_shared_from_this<Authorizer> {
 public:
  Authorizer(std::string server_url, Options options);

  HvExpected<std::optional<std::string>> authorization() override;
  HvExpected<void> refused(int status, std::string_view www_authenticate) override;
  void connected() override;
  // "Bearer <access token>" of the kept tokens, due or not; none without tokens.
  std::optional<std::string> held_authorization() override;

  // Forgets the tokens and the registered client, here and in the store: the next refusal signs
  // in afresh ("Sign in again").
  void forget();
  // Signs in now (the browser step included), as a refusal with this challenge would.
  HvExpected<void> sign_in(std::string_view www_authenticate = {});
  bool has_tokens() const;
  // The account of the kept tokens, empty when the server did not name one.
  std::string account() const;

 private:
  struct Metadata;
  HvExpected<void> authorize(const Challenge& challenge);
  // The discovery, the client and the browser step under the board entry `stop`; `handed_on` is
  // set once the browser step has taken the entry (it ends it itself).
  HvExpected<void> authorize(const Challenge& challenge, std::stop_token stop, bool& handed_on);
  // How a renewal ended: renewed; refused by the server (the tokens forgotten); failed with the
  // tokens kept (unreachable, or an answer that is not tokens); or cancelled (the card's Cancel,
  // Kivo quitting), the tokens kept.
  enum class Renewal { Renewed, Refused, Kept, Cancelled };
  struct Renewed {
    Renewal kind;
    std::string why;
  };
  Renewed refresh(const std::string& seen_access_token);
  Renewed renew(const std::string& seen_access_token);
  HvExpected<void> redeem(const Metadata& md, const ClientRegistration& client, const std::string& code,
                          const std::string& redirect_uri, const std::string& verifier, std::stop_token stop);
  void persist();
  int64_t now() const;

  std::string server_url_;
  Options options_;
  mutable std::mutex mu_;
  // One sign-in at a time: requests refused together wait for the first one's tokens.
  std::mutex sign_in_mu_;
  StoredAuthorization stored_;
  std::shared_ptr<Metadata> metadata_;  // from the last discovery
  bool refresh_tried_ = false;
  // Why the last renewal failed with the tokens kept, until the refusal it leads to is answered
  // with it (the user is not sent to the browser because a server was down for a moment).
  std::optional<std::string> renewal_failed_;
  // One renewal at a time: requests that find the tokens due together renew them once, and share
  // its failure too (each asking again in turn would make the last wait once per request).
  std::mutex refresh_mu_;
  std::atomic<uint64_t> renewals_ended_{0};
  std::string last_renewal_token_;  // the access token the last renewal was for (under refresh_mu_)
  Renewed last_renewal_{Renewal::Kept, {}};
  bool connected_ = false;
  // The answer of refusals while a sign-in started after the connect waits for the browser.
  std::optional<std::string> waiting_;
  std::string server_name() const;
};

// One token request (RFC 6749, section 3.2): the form, the client authenticated by `method`
// ("client_secret_basic", "client_secret_post" or "none"), the answer read as tokens whose
// expiry is counted from `now`.
HvExpected<Tokens> request_tokens(const std::string& token_endpoint, const ClientRegistration& client, const std::string& method,
                                  std::vector<std::pair<std::string, std::string>> form, int64_t now);

// What an answer's body says, in a line: a JSON object's "error" (with its "error_description")
// or "message", else an HTML page's title, else the text itself when it is short and plain.
std::string answer_summary(std::string_view body);

// The state parameter of an authorization URL; empty when it has none.
std::string state_of(std::string_view authorization_url);

// The browser of the user's desktop: the address is written to standard error (a host without a
// display prints it so) and to the log, and opened with xdg-open when there is a display. A
// desktop without xdg-open is no failure: the address is there to open by hand. Only an https
// address, or an http one to this machine's loopback, is opened; anything else is refused.
HvExpected<void> open_in_desktop_browser(const std::string& url);

// The token endpoint's authentication for a client and the methods a server lists: the
// registration's own, else client_secret_basic or client_secret_post when it has a secret (the
// first the server lists; basic when it lists none), else none.
std::string choose_token_auth_method(const ClientRegistration& client, const std::vector<std::string>& supported);

}  // namespace kivo::mcp_client::oauth
