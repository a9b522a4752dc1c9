#pragma once
// An MCP server that asks for OAuth and its authorization server on one loopback port, for the
// sign-in tests of the MCP client and of the command API.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "base/http_client.hpp"
#include "base/ids.hpp"
#include "core/mcp_client/oauth.hpp"

namespace sign_in_test {

using SignInJson = nlohmann::ordered_json;

// An MCP server and its authorization server on one loopback port, as RFC 9728 and RFC 8414
// describe their documents; each field can be turned into what a hostile server would send.
struct Served {
  std::function<std::string(const std::string& base)> resource = [](const std::string& b) { return b + "/mcp"; };
  std::function<std::string(const std::string& base)> issuer = [](const std::string& b) { return b; };
  std::function<std::string(const std::string& base)> authorization_endpoint = [](const std::string& b) { return b + "/authorize"; };
  std::function<std::string(const std::string& base)> token_endpoint = [](const std::string& b) { return b + "/token"; };
  bool iss_supported = false;
  // Clients register dynamically (RFC 7591) at /register.
  bool registration = false;
  // The `iss` the redirect carries; none: left out.
  std::function<std::optional<std::string>(const std::string& base)> iss = [](const std::string&) { return std::nullopt; };
};

class SignInServer {
 public:
  explicit SignInServer(Served s) : s_(std::move(s)) {
    // One request a connection: a kept-alive one would hold the server's stop for seconds.
    svr_.set_keep_alive_max_count(1);
    // The MCP server: refused until the token the sign-in gets, then initialize answered.
    svr_.Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
      ++mcp_requests;
      if (req.get_header_value("Authorization") != "Bearer at-c0de") {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Bearer resource_metadata=\"" + base() + "/.well-known/oauth-protected-resource/mcp\"");
        return;
      }
      const SignInJson msg = SignInJson::parse(req.body);
      if (!msg.contains("id")) {
        res.status = 202;
        return;
      }
      const SignInJson result = msg["method"] == "initialize"
                                    ? SignInJson{{"protocolVersion", "2025-11-25"}, {"capabilities", {{"tools", SignInJson::object()}}},
                                                 {"serverInfo", {{"name", "s"}, {"version", "1"}}}}
                                    : SignInJson{{"tools", SignInJson::array()}};
      res.set_content(SignInJson{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump(), "application/json");
    });
    svr_.Get("/.well-known/oauth-protected-resource/mcp", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(SignInJson{{"resource", s_.resource(base())}, {"authorization_servers", {base()}}}.dump(), "application/json");
    });
    svr_.Get("/.well-known/oauth-authorization-server", [this](const httplib::Request&, httplib::Response& res) {
      SignInJson md{{"issuer", s_.issuer(base())},
               {"authorization_endpoint", s_.authorization_endpoint(base())},
               {"token_endpoint", s_.token_endpoint(base())},
               {"code_challenge_methods_supported", {"S256"}}};
      if (s_.iss_supported) md["authorization_response_iss_parameter_supported"] = true;
      if (s_.registration) md["registration_endpoint"] = base() + "/register";
      res.set_content(md.dump(), "application/json");
    });
    svr_.Post("/register", [](const httplib::Request&, httplib::Response& res) {
      res.status = 201;
      res.set_content(R"({"client_id":"registered","token_endpoint_auth_method":"none"})", "application/json");
    });
    svr_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        state = req.get_param_value("state");
        challenge = req.get_param_value("code_challenge");
      }
      ++authorizations;
      std::string to = req.get_param_value("redirect_uri") + "?code=c0de&state=" + ::base::http::percent_encode(req.get_param_value("state"));
      if (auto iss = s_.iss(base())) to += "&iss=" + ::base::http::percent_encode(*iss);
      res.set_redirect(to);
    });
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      ++token_requests;
      // An ID token (unsigned here: its claims are only shown) naming the account.
      const std::string claims = ::base::base64url_encode(R"({"sub":"u-1","email":"ada@example.org"})");
      res.set_content(SignInJson{{"access_token", "at-" + req.get_param_value("code")}, {"token_type", "Bearer"},
                            {"id_token", "eyJhbGciOiJub25lIn0." + claims + "."}}
                          .dump(),
                      "application/json");
    });
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
  }
  ~SignInServer() {
    svr_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string mcp() const { return base() + "/mcp"; }
  std::atomic<int> authorizations{0}, token_requests{0}, mcp_requests{0};
  std::mutex mu_;
  std::string state, challenge;

 private:
  Served s_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

// What a sign-in keeps, in memory; safe to use from the sign-in's threads.
class MemoryStore final : public kivo::mcp_client::oauth::TokenStore {
 public:
  std::optional<std::string> load() override {
    std::lock_guard lk(mu);
    return text;
  }
  kivo::HvExpected<void> save(const std::string& t) override {
    std::lock_guard lk(mu);
    text = t;
    return {};
  }
  // What is kept now, read back.
  kivo::mcp_client::oauth::StoredAuthorization kept() {
    std::lock_guard lk(mu);
    return kivo::mcp_client::oauth::read_stored_authorization(text.value_or("")).value_or(kivo::mcp_client::oauth::StoredAuthorization{});
  }
  std::mutex mu;
  std::optional<std::string> text;
};

}  // namespace sign_in_test
