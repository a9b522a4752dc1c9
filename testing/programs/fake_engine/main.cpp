// A scripted stand-in for the local inference engine. Started like the engine (no arguments,
// sockets in $AMBREL_IPC_ROOT), it listens with pull on qeb_requests.ipc, pub on
// qeb_responses.ipc and rep on qeb_management.ipc, sends telemetry heartbeats, and answers each
// batch request as the script in $FAKE_QEB_SCRIPT (a JSON file) says:
//
//   "mode": "echo"        each prompt's text back as message deltas (see "chunk_bytes")
//           "tokens"      "tokens" deltas of "token_text" each
//           "error"       one delta carrying "error_text"
//           "no_final"    the deltas of "tokens" mode without the final one
//           "hang"        "tokens" deltas, then nothing more (the test kills the process)
//           "exit"        "tokens" deltas, then the process exits at once
//   "chunk_bytes": N      echo: cut the text every N bytes, even inside a character
//   "delay_ms": N         pause before each delta ("delay_us" in microseconds)
//   "heartbeat_ms": N     heartbeat period (0: none); "first_heartbeat_ms": delay of the first
//   "heartbeat_pid": bool include health.pid (default true)
//   "ignore_sigint": bool
//   "exit_after_ms": N    exit on its own after N ms
//   "management_delay_ms": [a, b, ...]  delays before the first replies
//   "events": [{"name": s, "payload": v, "zero_byte": bool}]  published before each answer
//   "wrong_channel": bool also publish every delta under the channel id with a 0 appended
//   "finish_reason": s    finish reason of the final delta (default "stop")
//   "state_events": bool  deltas carry message state events (default true)
//   "stamp": bool         each token is its send time in ns on the monotonic clock
//   "outlive_parent": bool keep running when the starting process dies (default false)
//   "ignore_sigterm": bool with "ignore_sigint", only SIGKILL stops it
//   "load_model": s       reply to "load_model" commands (read from the script file anew each time): "ok" (default), "accepted" (then a
//                         "model_loaded" event after "model_loaded_delay_ms"), "rejected" (with
//                         "load_message" when given) or "silent" (no reply at all)
//   "load_capabilities": {...}  capabilities in the "ok" reply and the "model_loaded" event
//   "command_log": path   every management command appended as one line, as received
//   "batch_log": path     every batch request header appended as one JSON line
//   "image_log": path     per prompt, one JSON line: the array of its images' bytes in hexadecimal
//   "raw_messages": [s]   published as they are before each answer; "{channel}" becomes the
//                         request's response channel in hexadecimal, "{other}" that channel minus 1
//   "management_reply": s the raw reply text to every command other than "load_model"
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <nng/protocol/pipeline0/pull.h>
#include <nng/protocol/pubsub0/pub.h>
#include <nng/protocol/reqrep0/rep.h>
#include <sstream>
#include <string>
#include <thread>
#include <sys/prctl.h>
#include <unistd.h>

using nlohmann::json;
using namespace std::chrono;

namespace {

json g_script = json::object();
nng_socket g_pub;
std::mutex g_pub_mu;
std::atomic<bool> g_stop{false};

template <class T>
T opt(const char* key, T def) {
  auto it = g_script.find(key);
  if (it == g_script.end() || it->is_null()) return def;
  return it->get<T>();
}

void append_line(const char* key, const std::string& line) {
  const std::string path = opt<std::string>(key, "");
  if (path.empty()) return;
  static std::mutex mu;
  std::lock_guard lk(mu);
  std::ofstream(path, std::ios::app) << line << "\n";
}

void publish(const std::string& msg) {
  std::lock_guard lk(g_pub_mu);
  nng_send(g_pub, const_cast<char*>(msg.data()), msg.size(), 0);
}

// JSON string with bytes of 0x80 and above written unchanged, as an engine cutting a character
// in two would write them.
std::string raw_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else out.push_back(static_cast<char>(c));
  }
  return out + "\"";
}

std::string hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

struct Delta {
  uint64_t request_id = 0;
  uint32_t prompt_index = 0;
  uint32_t candidate_index = 0;
  uint64_t sequence = 0;
  std::string content;
  bool has_content = false;
  bool final = false;
  std::string finish_reason;
  std::string error;
  uint32_t prompt_tokens = 0;
  uint32_t generation_len = 0;
  std::string state_events;  // JSON array text, or empty
};

void send_delta(uint64_t channel, const Delta& d) {
  std::string body = "{\"request_id\":" + std::to_string(d.request_id) + ",\"sequence_id\":" + std::to_string(d.sequence) +
                     ",\"prompt_index\":" + std::to_string(d.prompt_index) +
                     ",\"candidate_index\":" + std::to_string(d.candidate_index);
  if (d.has_content) body += ",\"content\":" + raw_string(d.content);
  body += std::string(",\"is_final_delta\":") + (d.final ? "true" : "false");
  if (!d.finish_reason.empty()) body += ",\"finish_reason\":" + raw_string(d.finish_reason);
  if (!d.error.empty()) body += ",\"error\":" + raw_string(d.error);
  body += ",\"prompt_token_count\":" + std::to_string(d.prompt_tokens);
  body += ",\"generation_len\":" + std::to_string(d.generation_len);
  if (!d.state_events.empty()) body += ",\"state_events\":" + d.state_events;
  body += "}";
  publish("resp:" + hex(channel) + ":" + body);
  if (opt<bool>("wrong_channel", false)) {
    // Same request, a channel whose hex text extends the real one: must never reach the client.
    publish("resp:" + hex(channel) + "0:" + std::string("{\"request_id\":") + std::to_string(d.request_id) +
            ",\"content\":\"WRONG CHANNEL\",\"is_final_delta\":true,\"error\":\"WRONG CHANNEL\"}");
  }
}

std::string state_event(const char* type, uint32_t index, const std::string& delta) {
  return std::string("{\"event_type\":\"") + type + "\",\"item_type\":\"message\",\"output_index\":" +
         std::to_string(index) + ",\"identifier\":\"\",\"delta\":" + raw_string(delta) + "}";
}

void answer(const std::string& msg) {
  if (msg.size() < 4) return;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(msg[i])) << (8 * i);
  if (4 + static_cast<size_t>(n) > msg.size()) return;
  json header = json::parse(msg.substr(4, n), nullptr, false);
  if (header.is_discarded()) return;
  const std::string_view bin(msg.data() + 4 + n, msg.size() - 4 - n);
  append_line("batch_log", header.dump());
  const uint64_t request_id = header.value("request_id", uint64_t{0});
  const uint64_t channel = header.value("response_channel_id", uint64_t{0});

  if (!opt<std::string>("image_log", "").empty()) {
    for (const auto& p : header["prompts"]) {
      const uint64_t count = p.value("image_count", uint64_t{0});
      const uint64_t sizes_at = p.value("image_sizes_offset", uint64_t{0});
      uint64_t at = p.value("image_data_offset", uint64_t{0});
      json images = json::array();
      for (uint64_t i = 0; i < count; ++i) {
        uint64_t len = 0;
        for (int b = 0; b < 8; ++b) len |= static_cast<uint64_t>(static_cast<unsigned char>(bin[sizes_at + 8 * i + b])) << (8 * b);
        std::string hex;
        static constexpr char digits[] = "0123456789abcdef";
        for (uint64_t k = 0; k < len; ++k) {
          const auto c = static_cast<unsigned char>(bin[at + k]);
          hex.push_back(digits[c >> 4]);
          hex.push_back(digits[c & 15]);
        }
        images.push_back(hex);
        at += len;
      }
      append_line("image_log", images.dump());
    }
  }
  for (const auto& raw : opt<json>("raw_messages", json::array())) {
    std::string m = raw.get<std::string>();
    auto put = [&m](const std::string& key, uint64_t value) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
      for (size_t at = m.find(key); at != std::string::npos; at = m.find(key)) m.replace(at, key.size(), buf);
    };
    put("{channel}", channel);
    put("{other}", channel - 1);
    publish(m);
  }
  for (const auto& ev : opt<json>("events", json::array())) {
    std::string m = "__QEB_EVENT__:" + ev.value("name", std::string());
    if (ev.value("zero_byte", true)) m.push_back('\0');
    m += ev.value("payload", json::object()).dump();
    publish(m);
  }

  const std::string mode = opt<std::string>("mode", "echo");
  const int delay = opt<int>("delay_ms", 0);
  const int delay_us = opt<int>("delay_us", 0);
  const bool with_events = opt<bool>("state_events", true);
  uint64_t seq = 0;
  auto pause = [&] {
    if (delay > 0) std::this_thread::sleep_for(milliseconds(delay));
    if (delay_us > 0) std::this_thread::sleep_for(microseconds(delay_us));
  };

  for (const auto& p : header["prompts"]) {
    const uint32_t pi = p.value("prompt_index", 0u);
    const uint64_t off = p.value("text_offset", uint64_t{0}), size = p.value("text_size", uint64_t{0});
    const std::string text = off + size <= bin.size() ? std::string(bin.substr(off, size)) : std::string();
    const int finals = std::max(1, p.value("final_candidates", 1));
    for (int c = 0; c < finals; ++c) {
      Delta base;
      base.request_id = request_id;
      base.prompt_index = pi;
      base.candidate_index = static_cast<uint32_t>(c);
      base.prompt_tokens = static_cast<uint32_t>(text.size());
      if (mode == "error") {
        Delta d = base;
        d.sequence = seq++;
        d.error = opt<std::string>("error_text", "engine failure");
        d.final = true;
        d.finish_reason = "error";
        pause();
        send_delta(channel, d);
        continue;
      }
      std::vector<std::string> pieces;
      if (mode == "echo") {
        const size_t chunk = opt<size_t>("chunk_bytes", 0);
        if (chunk == 0) {
          pieces.push_back(text);
        } else {
          for (size_t i = 0; i < text.size(); i += chunk) pieces.push_back(text.substr(i, chunk));
        }
      } else {
        const int tokens = opt<int>("tokens", 3);
        for (int i = 0; i < tokens; ++i) pieces.push_back(opt<std::string>("token_text", "tok "));
      }
      if (with_events) {
        Delta start = base;
        start.sequence = seq++;
        start.state_events = "[" + state_event("item_started", 0, "") + "]";
        pause();
        send_delta(channel, start);
      }
      uint32_t generated = 0;
      const bool stamp = opt<bool>("stamp", false);
      for (auto piece : pieces) {
        // Benchmarks: the token is the send time on the monotonic clock, shared by all processes.
        if (stamp) piece = std::to_string(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
        Delta d = base;
        d.sequence = seq++;
        d.content = piece;
        d.has_content = true;
        d.generation_len = ++generated;
        if (with_events) d.state_events = "[" + state_event("content_delta", 0, piece) + "]";
        pause();
        send_delta(channel, d);
      }
      if (mode == "no_final") continue;
      if (mode == "hang") {
        while (!g_stop) std::this_thread::sleep_for(milliseconds(50));
        return;
      }
      if (mode == "exit") {
        std::fflush(stdout);
        std::this_thread::sleep_for(milliseconds(20));  // let the pub socket flush
        std::_Exit(3);
      }
      Delta fin = base;
      fin.sequence = seq++;
      fin.final = true;
      fin.finish_reason = opt<std::string>("finish_reason", "stop");
      fin.generation_len = generated;
      if (with_events) fin.state_events = "[" + state_event("item_completed", 0, "") + "]";
      pause();
      send_delta(channel, fin);
    }
  }
}

int listen_on(nng_socket s, const std::string& root, const char* file) {
  const std::string url = "ipc://" + root + "/" + file;
  const int rv = nng_listen(s, url.c_str(), nullptr, 0);
  if (rv != 0) std::fprintf(stderr, "fake engine: cannot listen on %s: %s\n", url.c_str(), nng_strerror(rv));
  return rv;
}

}  // namespace

int main() {
  if (const char* path = std::getenv("FAKE_QEB_SCRIPT")) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    g_script = json::parse(ss.str(), nullptr, false);
    if (!g_script.is_object()) {
      std::fprintf(stderr, "fake engine: bad script %s\n", path);
      return 2;
    }
  }
  if (opt<bool>("ignore_sigint", false)) std::signal(SIGINT, SIG_IGN);
  if (opt<bool>("ignore_sigterm", false)) std::signal(SIGTERM, SIG_IGN);
  // A test that dies must not leave its engine behind (unless the script asks for that).
  if (!opt<bool>("outlive_parent", false)) ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const char* root_env = std::getenv("AMBREL_IPC_ROOT");
  if (root_env == nullptr) {
    std::fprintf(stderr, "fake engine: AMBREL_IPC_ROOT is not set\n");
    return 2;
  }
  const std::string root = root_env;

  nng_socket pull, rep;
  if (nng_pull0_open(&pull) != 0 || nng_pub0_open(&g_pub) != 0 || nng_rep0_open(&rep) != 0) return 2;
  nng_socket_set_size(pull, NNG_OPT_RECVMAXSZ, 0);
  nng_socket_set_int(g_pub, NNG_OPT_SENDBUF, 8192);  // pub drops what does not fit  // batch messages carry whole images
  if (listen_on(pull, root, "qeb_requests.ipc") != 0 || listen_on(g_pub, root, "qeb_responses.ipc") != 0 ||
      listen_on(rep, root, "qeb_management.ipc") != 0)
    return 2;
  std::printf("fake engine listening in %s (pid %d)\n", root.c_str(), static_cast<int>(getpid()));
  std::fflush(stdout);

  const auto started = steady_clock::now();
  std::thread heartbeat([] {
    const int period = opt<int>("heartbeat_ms", 50);
    if (period <= 0) return;
    std::this_thread::sleep_for(milliseconds(opt<int>("first_heartbeat_ms", 0)));
    uint64_t n = 0;
    while (!g_stop) {
      json payload = {{"seq", n++}, {"health", json::object()}};
      if (opt<bool>("heartbeat_pid", true)) payload["health"]["pid"] = static_cast<int>(getpid());
      std::string m = "__QEB_EVENT__:telemetry";
      m.push_back('\0');
      m += payload.dump();
      publish(m);
      std::this_thread::sleep_for(milliseconds(period));
    }
  });
  heartbeat.detach();

  std::thread management([rep] {
    const json delays = opt<json>("management_delay_ms", json::array());
    size_t count = 0;
    nng_socket_set_ms(rep, NNG_OPT_RECVTIMEO, 100);
    while (!g_stop) {
      char* buf = nullptr;
      size_t len = 0;
      if (nng_recv(rep, &buf, &len, NNG_FLAG_ALLOC) != 0) continue;
      const std::string raw(buf, len);
      json cmd = json::parse(raw, nullptr, false);
      nng_free(buf, len);
      if (count < delays.size()) std::this_thread::sleep_for(milliseconds(delays[count].get<int>()));
      ++count;
      append_line("command_log", raw);  // as sent, member order included
      json reply = {{"status", "ok"}, {"command", cmd.is_discarded() ? json(nullptr) : cmd}, {"count", count}};
      if (cmd.is_object() && cmd.value("type", std::string()) == "load_model") {
        // Read afresh per command, so that a test can change the engine's answer between loads.
        json now = g_script;
        if (const char* path = std::getenv("FAKE_QEB_SCRIPT")) {
          std::ifstream f(path);
          std::stringstream ss;
          ss << f.rdbuf();
          json fresh = json::parse(ss.str(), nullptr, false);
          if (fresh.is_object()) now = fresh;
        }
        const std::string how = now.value("load_model", std::string("ok"));
        const json caps = now.value("load_capabilities", json());
        if (how == "silent") continue;  // the next receive drops this request unanswered
        if (how == "rejected") {
          reply = {{"status", "rejected"}};
          if (now.contains("load_message")) reply["message"] = now["load_message"];
        } else if (how == "accepted") {
          reply = {{"status", "accepted"}};
          json event = {{"model_id", cmd.value("canonical_id", std::string())}};
          if (!caps.is_null()) event["capabilities"] = caps;
          std::thread([event] {
            std::this_thread::sleep_for(milliseconds(opt<int>("model_loaded_delay_ms", 50)));
            std::string m = "__QEB_EVENT__:model_loaded";
            m.push_back('\0');
            m += event.dump();
            publish(m);
          }).detach();
        } else {
          reply = {{"status", "ok"}};
          if (!caps.is_null()) reply["data"] = {{"load_model", {{"capabilities", caps}}}};
        }
      }
      std::string text = reply.dump();
      if (!(cmd.is_object() && cmd.value("type", std::string()) == "load_model") && g_script.contains("management_reply"))
        text = g_script["management_reply"].get<std::string>();
      nng_send(rep, const_cast<char*>(text.data()), text.size(), 0);
    }
  });
  management.detach();

  const int exit_after = opt<int>("exit_after_ms", 0);
  nng_socket_set_ms(pull, NNG_OPT_RECVTIMEO, 50);
  for (;;) {
    if (exit_after > 0 && steady_clock::now() - started > milliseconds(exit_after)) std::_Exit(4);
    nng_msg* m = nullptr;
    if (nng_recvmsg(pull, &m, 0) != 0) continue;
    const std::string msg(static_cast<const char*>(nng_msg_body(m)), nng_msg_len(m));
    nng_msg_free(m);
    std::thread(answer, msg).detach();
  }
}
