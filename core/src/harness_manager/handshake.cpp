/*
 * Opens a fresh harness socket in one of two dialects: a plain initialize and initialized
 * exchange, or OpenClaw's challenge, connect request and response. Both run on one loop that reads
 * frames and hands each parsed message to a callback, which skips it, accepts it or fails the
 * wait. The OpenClaw path takes a nonce and a time from the challenge, then finds a gateway token,
 * then loads the device key, and builds one signed request from them. Nothing is kept between
 * calls, and a failed handshake returns an error text naming the harness without closing the
 * socket itself.
 */
#include "handshake.hpp"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fmt/core.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "base/json_nesting.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "core/credentials/store.hpp"
#include "core/harness/api_keys.hpp"
#include "core/harness_manager/connection.hpp"

namespace kivo::harness_manager {

namespace {

constexpr std::string_view kHandshakeLog = "harness_manager";
// The gateway takes a device signature whose time is at most two minutes from its clock.
constexpr int64_t kGatewaySignatureSkewMs = 120'000;
using Clock = std::chrono::steady_clock;
using Kind = ws::Frame::Kind;

// Never below 1 ms: a deadline passed 200 ms ago, or a remainder under a millisecond that
// truncates to 0, still gives the read a positive timeout. The waiting loop has no expiry test of
// its own and ends through what the read returns.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A text or binary frame's JSON; the error is the parser's text.
std::expected<Json, std::string> parse_frame(const ws::Frame& f) {
  try {
    // Binary bytes carry no promise of being UTF-8, so they are converted before parsing; a text
    // frame's data goes to the parser as it came.
    return base::json::parse_outside<Json>(f.kind == Kind::Binary ? base::utf8_lossy(f.data) : f.data);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// The replace handler matters: nlohmann's default dump throws on a string that is not valid UTF-8,
// while this one writes a replacement character, so an error text or log line can be built from
// whatever a peer sent.
std::string compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The failure texts of one wait for a message; each takes the harness id first.
struct Wait {
  // These are run-time format strings, so the compiler does not check their placeholders: `ended`
  // is given one argument and the other three are given two. A string asking for more than it is
  // given makes fmt throw while the error is being built.
  const char* parse_failed;  // and the parser's text
  const char* closed;        // and the close frame
  const char* ended;
  const char* read_failed;   // and the read error
};

// Reads frames until `take(value, frame)` gives a result (none: the message is skipped). Pings
// are answered by the client; the whole wait is bounded by `timeout`.
template <class Take>
HvExpected<void> await_message(ws::Client& socket, const std::string& id, std::chrono::milliseconds timeout, const Wait& w,
                               Take&& take) {
  // One deadline for the whole wait, not one per frame: with a 10 s timeout and a message skipped
  // after 4 s, the next read is given about 6 s.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    ws::Frame f = socket.read(left(deadline));
    switch (f.kind) {
      case Kind::Text:
      case Kind::Binary: {
        auto v = parse_frame(f);
        // Text that is not JSON ends the wait at once, unlike well-formed JSON the callback does
        // not recognise, which is skipped.
        if (!v) return hv_message(fmt::format(fmt::runtime(w.parse_failed), id, v.error()));
        // A filled optional ends the wait whether it holds success or an error; only an empty one
        // leads to the next frame.
        if (std::optional<HvExpected<void>> r = take(*v, f)) return std::move(*r);
        break;
      }
      case Kind::Close: return hv_message(fmt::format(fmt::runtime(w.closed), id, ws::render_close(f.close)));
      case Kind::End: return hv_message(fmt::format(fmt::runtime(w.ended), id));
      case Kind::Error: return hv_message(fmt::format(fmt::runtime(w.read_failed), id, f.data));
    }
  }
}

}  // namespace

// The timeout can be spent three times, on the first send, the wait and the second send, so 5 s
// allows about 15 s in all.
HvExpected<void> run_initialize_handshake(ws::Client& socket, const std::string& id, std::chrono::milliseconds timeout) {
  if (auto s = socket.send_text(std::string(kInitializeRequest), timeout); !s)
    return hv_message(fmt::format("Failed to send initialize for {}: {}", id, s.error()));
  static constexpr Wait kWait{"Harness {} initialize response JSON parse failed: {}", "Harness {} closed during initialize: {}",
                              "Harness {} closed before initialize response", "Harness {} initialize response read failed: {}"};
  auto answer = await_message(socket, id, timeout, kWait, [&](const Json& v, const ws::Frame& f) -> std::optional<HvExpected<void>> {
    const Json* answer_id = nullptr;
    if (v.is_object())
      if (auto it = v.find("id"); it != v.end()) answer_id = &*it;
    // Matches the integer 0 alone: a message with id 7, "0", 0.0, null or no id is skipped. The
    // type is tested first because reading a string as a number would throw.
    if (!answer_id || !answer_id->is_number_unsigned() || answer_id->get<uint64_t>() != 0) {
      base::log::debug(kHandshakeLog, "{} harness_id={} message={}",
                       f.kind == Kind::Text ? "ignoring pre-initialize response websocket message"
                                            : "ignoring pre-initialize response binary websocket message",
                       id, f.kind == Kind::Text ? f.data : base::utf8_lossy(f.data));
      return std::nullopt;
    }
    // Only the key's presence counts, so a null result passes. An answer with id 0 that carries an
    // error instead ends the handshake, with its whole text in the message.
    if (!v.contains("result")) return hv_message(fmt::format("Harness {} initialize response missing result: {}", id, compact(v)));
    return HvExpected<void>{};
  });
  if (!answer) return answer;
  // A notification has no id and gets no answer, so success here means only that it was sent.
  if (auto s = socket.send_text(std::string(kInitializedNotification), timeout); !s)
    return hv_message(fmt::format("Failed to send initialized for {}: {}", id, s.error()));
  return {};
}

std::filesystem::path openclaw_config_path() {
  // An empty variable counts as unset, here and for HOME. With neither set the path is
  // ./.openclaw/openclaw.json, relative to the working directory.
  if (const char* path = std::getenv("OPENCLAW_CONFIG_PATH"); path && *path) return path;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / ".openclaw" / "openclaw.json";
}

// Falling short at any step gives nullopt and not an error: no file, text that does not parse, a
// missing level of gateway.auth.token, or a token that is not a string. The handshake then reports
// a missing token and names this path.
std::optional<std::string> openclaw_config_token(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // OpenClaw's configuration is JSON5; a file plain JSON cannot read gives no token here.
  const Json v = base::json::parse_outside<Json>(text, false, true);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  const auto gateway = v.find("gateway");
  if (gateway == v.end() || !gateway->is_object()) return std::nullopt;
  const auto auth = gateway->find("auth");
  if (auth == gateway->end() || !auth->is_object()) return std::nullopt;
  const auto token = auth->find("token");
  if (token == auth->end() || !token->is_string()) return std::nullopt;
  const std::string& t = token->get_ref<const std::string&>();
  // "${VAR}" is the gateway's own substitution from its environment, which is not Kivo's.
  if (t.find("${") != std::string::npos || !base::is_valid_utf8(t)) return std::nullopt;
  return normalize_token(t);
}

// The first usable token wins, in this order: environment, panel entry, the row's `protocol`,
// OpenClaw's own file. An untrusted address is offered the row's `protocol` alone. A value
// normalize_token turns down falls through to the next source, while a failed store read ends the
// search with its error.
HvExpected<std::optional<std::string>> resolve_auth_token(const std::optional<db::HarnessTransportConfig>& config,
                                                          const credentials::CredentialStore* store, bool address_trusted) {
  // A value that is not valid UTF-8 is passed over like an unset one: dumping the request would
  // replace its bad bytes, and the token sent would differ from the token signed.
  if (const char* env = std::getenv("OPENCLAW_GATEWAY_TOKEN"); address_trusted && env && base::is_valid_utf8(env)) {
    if (auto t = normalize_token(env)) return t;
  }
  // The token typed in the harness's panel, kept in the credential store: the user's own too.
  if (address_trusted && config && store) {
    auto typed = store->get(harness::api_key_item(config->id));
    if (!typed) return std::unexpected(typed.error());
    if (*typed)
      if (auto t = normalize_token(**typed)) return t;
  }
  std::optional<std::string> stored;
  if (config && config->protocol) {
    // `protocol` is either a reference into the store or the token itself. A reference with no
    // store or no entry behind it leaves `stored` empty; the reference text is not used as a
    // token.
    if (auto key = credentials::referenced_key(*config->protocol)) {
      if (store) {
        auto secret = store->get(*key);
        if (!secret) return std::unexpected(secret.error());
        if (*secret) stored = normalize_token(**secret);
      }
    } else {
      stored = normalize_token(*config->protocol);
    }
  }
  // For an untrusted address the search ends here even with nothing found, so the token in
  // OpenClaw's file is not read for it.
  if (stored || !address_trusted) return stored;
  // The gateway's own token, where OpenClaw keeps it and its panel finds it.
  return openclaw_config_token(openclaw_config_path());
}

namespace {

// These four go into both the signed text and the request's JSON. Changed on one side only, the
// request would no longer say what was signed.
constexpr std::string_view kClientId = "cli";
constexpr std::string_view kClientMode = "cli";
constexpr std::string_view kRole = "operator";
constexpr std::string_view kPlatform = "linux";

}  // namespace

// For device ab12, time 1700000000000, token T and nonce N the text is
// v3|ab12|cli|cli|operator|operator.read,operator.write|1700000000000|T|N|linux| and the closing
// bar stays, since the empty family follows it.
std::string openclaw_device_payload(const OpenClawConnect& c, const std::string& device_id) {
  // The gateway's v3 layout: fields joined by "|", scopes by ",", the device family (none) last.
  return fmt::format("v3|{}|{}|{}|{}|{}|{}|{}|{}|{}|", device_id, kClientId, kClientMode, kRole, fmt::join(kGatewayScopes, ","),
                     c.signed_at, c.token, c.nonce, kPlatform);
}

// A null device leaves the "device" member out, so the request then carries the token and no
// signature.
std::string openclaw_connect_request(const OpenClawConnect& c, const DeviceIdentity* device) {
  Json req = Json::object();
  req["type"] = "req";
  // The wait for the answer matches this literal; changed here alone, the response would be
  // skipped as unrelated.
  req["id"] = "connect-1";
  req["method"] = "connect";
  Json params = Json::object();
  // The same number at both ends offers no range: the peer has to speak exactly this version.
  params["minProtocol"] = kGatewayProtocol;
  params["maxProtocol"] = kGatewayProtocol;
  params["client"] = Json::object();
  params["client"]["id"] = kClientId;
  params["client"]["version"] = "1.0.0";
  params["client"]["platform"] = kPlatform;
  params["client"]["mode"] = kClientMode;
  params["role"] = kRole;
  params["scopes"] = Json::array();
  for (auto s : kGatewayScopes) params["scopes"].push_back(s);
  // Without it the gateway keeps a run's tool activity to itself.
  params["caps"] = Json::array({"tool-events"});
  params["auth"] = Json::object();
  params["auth"]["token"] = c.token;
  if (device) {
    Json d = Json::object();
    d["id"] = device->device_id();
    d["publicKey"] = device->public_key_b64url();
    // Signed from the same `c` and device id that are written into the request, so the time, nonce
    // and token sent are the ones signed.
    d["signature"] = device->sign_b64url(openclaw_device_payload(c, device->device_id()));
    d["signedAt"] = c.signed_at;
    d["nonce"] = c.nonce;
    params["device"] = std::move(d);
  }
  req["params"] = std::move(params);
  return compact(req);
}

namespace {

// A non-object, a missing key or a value of another type gives false and does not throw, so the
// callbacks can test a message of any shape.
bool is_string_member(const Json& v, const char* key, std::string_view expected) {
  if (!v.is_object()) return false;
  auto it = v.find(key);
  return it != v.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The gateway puts its reason in "error.message"; older peers nested it under the payload.
std::string rejection_reason(const Json& v) {
  // The first pointer that leads to a string wins. `contains` is false when a parent is missing,
  // so `at` is reached only for a path that exists.
  for (const char* ptr : {"/error/message", "/payload/error/message", "/payload/message"}) {
    const Json::json_pointer p(ptr);
    if (v.contains(p) && v.at(p).is_string()) return v.at(p).get<std::string>();
  }
  return "OpenClaw connect failed";
}

}  // namespace

// The challenge comes first because its nonce and time are signed, and the token and key are
// looked up only once a usable one has arrived. The timeout applies to each wait and to the send,
// so 10 s allows about 30 s besides the store and file reads.
HvExpected<void> run_openclaw_handshake(ws::Client& socket, const std::string& id,
                                        const std::optional<db::HarnessTransportConfig>& config,
                                        credentials::CredentialStore* store, std::chrono::milliseconds timeout,
                                        bool address_trusted) {
  OpenClawConnect c;
  static constexpr Wait kChallenge{"Harness {} challenge JSON parse failed: {}", "Harness {} closed during OpenClaw challenge: {}",
                                   "Harness {} closed before OpenClaw challenge", "Harness {} challenge read failed: {}"};
  auto challenge = await_message(socket, id, timeout, kChallenge, [&](const Json& v, const ws::Frame& f) -> std::optional<HvExpected<void>> {
    if (is_string_member(v, "type", "event") && is_string_member(v, "event", "connect.challenge")) {
      const Json::json_pointer p("/payload/nonce");
      if (!v.contains(p) || !v.at(p).is_string())
        return hv_message(fmt::format("Harness {} connect.challenge missing payload.nonce", id));
      c.nonce = v.at(p).get<std::string>();
      // The device signs the challenge's own time; a challenge without one cannot be answered.
      const Json::json_pointer ts("/payload/ts");
      if (!v.contains(ts) || !v.at(ts).is_number_unsigned())
        return hv_message(fmt::format("Harness {} connect.challenge missing payload.ts", id));
      c.signed_at = v.at(ts).get<uint64_t>();
      // The signed text names no gateway (the protocol's layout has no place for one), so what a
      // signature is good for is bounded by its time: one for a time the gateway's own check
      // would not take now is never made.
      const int64_t now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
      // The cap keeps a time above INT64_MAX from turning negative in the cast; the subtraction
      // then stays in range for a clock past 1970.
      const int64_t skew = static_cast<int64_t>(std::min<uint64_t>(c.signed_at, INT64_MAX)) - now_ms;
      // Exactly 120000 ms either way still passes. A challenge 300500 ms ahead is refused and
      // reported as 300 s, since the division truncates.
      if (skew > kGatewaySignatureSkewMs || skew < -kGatewaySignatureSkewMs)
        return hv_message(fmt::format("Harness {} connect.challenge time is {} s away from this machine's clock: no signature is made for it",
                                      id, skew / 1000));
      return HvExpected<void>{};
    }
    base::log::debug(kHandshakeLog, "{} harness_id={} message={}",
                     f.kind == Kind::Text ? "ignoring pre-connect OpenClaw websocket message"
                                          : "ignoring pre-connect OpenClaw websocket binary message",
                     id, compact(v));
    return std::nullopt;
  });
  if (!challenge) return challenge;

  auto token = resolve_auth_token(config, store, address_trusted);
  if (!token)
    return hv_message(fmt::format("Harness {} could not read its OpenClaw gateway token: {}", id, token.error().to_string()));
  // The outer error means the store could not be read; an empty optional means the permitted
  // sources held no token. They get separate texts because the user mends them differently.
  if (!*token)
    return hv_message(fmt::format(
        "Harness {} missing OpenClaw gateway token (its panel's token field, OPENCLAW_GATEWAY_TOKEN, transport_config.protocol or "
        "gateway.auth.token in {})",
        id, openclaw_config_path().string()));
  c.token = std::move(**token);
  // Loaded after the token, so a connect that lacks one neither reads nor creates a device key.
  auto device = DeviceIdentity::load_or_create(store);
  if (!device)
    return hv_message(fmt::format("Harness {} could not read its OpenClaw device key: {}", id, device.error().to_string()));
  if (auto s = socket.send_text(openclaw_connect_request(c, device->get()), timeout); !s)
    return hv_message(fmt::format("Failed to send OpenClaw connect request for {}: {}", id, s.error()));

  static constexpr Wait kAnswer{"Harness {} OpenClaw connect response JSON parse failed: {}",
                                "Harness {} closed during OpenClaw connect response: {}",
                                "Harness {} closed before OpenClaw connect response",
                                "Harness {} OpenClaw connect response read failed: {}"};
  return await_message(socket, id, timeout, kAnswer, [&](const Json& v, const ws::Frame& f) -> std::optional<HvExpected<void>> {
    if (is_string_member(v, "type", "res") && is_string_member(v, "id", "connect-1")) {
      auto ok = v.find("ok");
      // Only a JSON true accepts. A missing "ok", false or the string "true" counts as a refusal.
      if (ok != v.end() && ok->is_boolean() && ok->get<bool>()) return HvExpected<void>{};
      return hv_message(fmt::format("Harness {} OpenClaw connect rejected: {}", id, rejection_reason(v)));
    }
    base::log::debug(kHandshakeLog, "{} harness_id={} message={}",
                     f.kind == Kind::Text ? "ignoring pre-connect response OpenClaw websocket message"
                                          : "ignoring pre-connect response OpenClaw websocket binary message",
                     id, compact(v));
    return std::nullopt;
  });
}

}  // namespace kivo::harness_manager
