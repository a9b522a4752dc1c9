/*
 * Plays a model provider on a loopback port, streaming a scripted turn as events of the Messages,
 * Responses or Chat Completions API, depending on the path posted to. A request is recorded, takes
 * the first scripted turn that fits it or else the default reply, and its route's renderer turns
 * that into events, sent at once, sent with pauses, or held back. Tests fill the script while
 * server threads consume it, so both go through one mutex. The destructor must free held requests
 * before the server can stop.
 */
#include "testing/fake_model_api.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <optional>
#include <thread>

namespace testing_support {
using nlohmann::json;

struct FakeModelApi::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  mutable std::mutex mu;
  std::deque<ModelTurn> script;
  std::string default_text = "ok";
  size_t default_pieces = 1;
  std::map<std::string, std::vector<std::string>> bodies;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> arrivals;
  std::function<std::string(const std::string&)> reply;
  size_t calls = 0;
  std::condition_variable released;  // the silent turns' requests, when the fake goes
  bool leaving = false;

  // Records the request and takes a turn for it out of the script. A turn that does not fit stays
  // queued and later ones may overtake it: with A wanting "x" and then B, a body without "x" takes
  // B and leaves A for a later request.
  ModelTurn next(const std::string& path, const std::string& body) {
    std::lock_guard l(mu);
    bodies[path].push_back(body);
    arrivals[path].push_back(std::chrono::steady_clock::now());
    const std::vector<Offered> tools = offered_tools(body);
    // The tool a turn calls in this request: its own name, or the offered one its ending names
    // (none: the turn is not this request's).
    const auto tool_for = [&](const ModelTurn& t) -> std::optional<Offered> {
      if (!t.code_mode_tool.empty()) {
        for (const Offered& tool : tools)
          if (tool.name == "exec" && tool.custom) return tool;
        return std::nullopt;
      }
      // A turn with neither ending nor name passes with an empty name, which the renderers read as
      // a text reply. A fixed name is not checked against the tools offered.
      if (t.tool_ending.empty()) return Offered{t.tool_name, t.tool_namespace};
      for (const Offered& tool : tools)
        if (tool.name.ends_with(t.tool_ending)) return tool;
      return std::nullopt;
    };
    // The first scripted turn this request may take; others wait for theirs.
    auto it = std::find_if(script.begin(), script.end(), [&](const ModelTurn& t) {
      return (t.only_when.empty() || body.find(t.only_when) != std::string::npos) && tool_for(t);
    });
    // The reply function runs with mu held, so it must not call back into this object, which would
    // lock the mutex again. The initializer follows ModelTurn's field order, text first and pieces
    // fourth.
    if (it == script.end()) return ModelTurn{reply ? reply(body) : default_text, {}, {}, default_pieces};
    ModelTurn t = std::move(*it);
    // The search above accepted this turn only because tool_for gave a value, so the dereference
    // holds. `custom` is not carried over: the turn's own fields decide what form the call takes.
    const Offered tool = *tool_for(t);
    t.tool_name = tool.name;
    t.tool_namespace = tool.ns;
    // Text turns count too, so ids are unique but may skip numbers: a text turn followed by a tool
    // turn gives the call "toolu_2".
    t.call_id = std::to_string(++calls);
    script.erase(it);
    return t;
  }

  // The names of the tools a request offers. Where each API puts them: the Messages API's
  // `tools[].name` (docs.anthropic.com, "Tool use"), the Responses API's `tools[].name` of a
  // function tool (platform.openai.com, "Function calling") and Chat Completions'
  // `tools[].function.name` (the same guide, chat form).
  // A namespace tool of the Responses API (`{"type":"namespace","name":...,"tools":[...]}`) offers
  // the function tools it holds, under its name.
  struct Offered {
    std::string name;
    std::string ns;
    bool custom = false;  // a freeform tool, called with text rather than JSON arguments
  };
  static std::vector<Offered> offered_tools(const std::string& body) {
    std::vector<Offered> names;
    const json request = json::parse(body, nullptr, false);
    if (!request.is_object()) return names;
    // The lambda receives itself as `self` to descend into namespaces, and that recursion needs
    // the explicit return type. A nested namespace's tools get the nearest name, not a joined
    // path.
    const auto add = [&](const json& tools, const std::string& ns, const auto& self) -> void {
      for (const json& tool : tools) {
        if (!tool.is_object()) continue;
        if (tool.value("type", "") == "namespace" && tool.contains("tools") && tool["tools"].is_array() && tool.contains("name") &&
            tool["name"].is_string()) {
          self(tool["tools"], tool["name"].get<std::string>(), self);
          continue;
        }
        const json& named = tool.contains("function") && tool["function"].is_object() ? tool["function"] : tool;
        if (named.contains("name") && named["name"].is_string())
          names.push_back({named["name"].get<std::string>(), ns, tool.value("type", "") == "custom"});
      }
    };
    if (request.contains("tools") && request["tools"].is_array()) add(request["tools"], "", add);
    // Codex offers tools for its newer models as an input item of their own, "additional_tools".
    if (request.contains("input") && request["input"].is_array())
      for (const json& item : request["input"])
        if (item.is_object() && item.value("type", "") == "additional_tools" && item.contains("tools") && item["tools"].is_array())
          add(item["tools"], "", add);
    return names;
  }
};

namespace {

std::string sse(const std::string& event, const json& data) {
  std::string out;
  if (!event.empty()) out += "event: " + event + "\n";
  return out + "data: " + data.dump() + "\n\n";
}

// The reply text cut into `pieces` parts of near-equal length (bytes; tests stream ASCII).
std::vector<std::string> text_pieces(const ModelTurn& t) {
  // At least one piece and at most one per byte, so an empty text still gives one empty delta. Ten
  // bytes in three pieces are cut at 0, 3, 6 and 10, giving 3, 3 and 4 bytes; "ok" in five pieces
  // gives two.
  const size_t n = std::max<size_t>(1, std::min(t.pieces, std::max<size_t>(1, t.text.size())));
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(t.text.substr(t.text.size() * i / n, t.text.size() * (i + 1) / n - t.text.size() * i / n));
  return out;
}

// Sends one content block, either text or a tool use. Code-mode script, freeform input, the
// namespace and cut_short have no effect here; only responses_stream renders them.
std::string messages_stream(const ModelTurn& t) {
  std::string out;
  out += sse("message_start", {{"type", "message_start"},
                               {"message",
                                {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "fake"},
                                 {"content", json::array()}, {"stop_reason", nullptr},
                                 {"usage", {{"input_tokens", 3}, {"output_tokens", 1}}}}}});
  if (t.tool_name.empty()) {
    out += sse("content_block_start", {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
    for (const auto& piece : text_pieces(t))
      out += sse("content_block_delta", {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", piece}}}});
  } else {
    out += sse("content_block_start", {{"type", "content_block_start"},
                                       {"index", 0},
                                       {"content_block", {{"type", "tool_use"}, {"id", "toolu_" + t.call_id}, {"name", t.tool_name}, {"input", json::object()}}}});
    out += sse("content_block_delta", {{"type", "content_block_delta"},
                                       {"index", 0},
                                       {"delta", {{"type", "input_json_delta"}, {"partial_json", t.tool_input_json}}}});
  }
  out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  out += sse("message_delta", {{"type", "message_delta"},
                               {"delta", {{"stop_reason", t.tool_name.empty() ? "end_turn" : "tool_use"}}},
                               {"usage", {{"output_tokens", 5}}}});
  out += sse("message_stop", {{"type", "message_stop"}});
  return out;
}

// Builds one output item and uses it for the added event, the done event and the completed
// response, so the three agree. `resp` changes only after response.created has been written out as
// in progress.
std::string responses_stream(const ModelTurn& t) {
  std::string out;
  json resp = {{"id", "resp_1"}, {"object", "response"}, {"created_at", 1}, {"status", "in_progress"}, {"model", "fake"}, {"output", json::array()}};
  out += sse("response.created", {{"type", "response.created"}, {"response", resp}});
  json item;
  if (t.tool_name.empty()) {
    item = {{"type", "message"}, {"id", "msg_1"}, {"role", "assistant"}, {"status", "completed"},
            {"content", json::array({{{"type", "output_text"}, {"text", t.text}, {"annotations", json::array()}}})}};
    // The added event shows the message before its text, so a copy is emptied and the deltas
    // supply the text, while `item` stays whole for the done event. Tool items get no deltas:
    // their added event already carries the full input.
    json added = item;
    added["content"] = json::array();
    added["status"] = "in_progress";
    out += sse("response.output_item.added", {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", added}});
    for (const auto& piece : text_pieces(t))
      out += sse("response.output_text.delta",
                 {{"type", "response.output_text.delta"}, {"item_id", "msg_1"}, {"output_index", 0}, {"content_index", 0}, {"delta", piece}});
  } else {
    if (!t.code_mode_tool.empty()) {
      // The input is pasted in as a JavaScript argument: tool "read" with {"p":1} becomes
      // text(JSON.stringify(await tools.read({"p":1})));. Code mode is tested before freeform, so
      // it wins if both are set.
      const std::string code = "text(JSON.stringify(await tools." + t.code_mode_tool + "(" + t.tool_input_json + ")));";
      item = {{"type", "custom_tool_call"}, {"id", "ctc_" + t.call_id}, {"call_id", "call_" + t.call_id}, {"name", t.tool_name},
              {"input", code}, {"status", "completed"}};
    } else if (t.freeform) {
      item = {{"type", "custom_tool_call"}, {"id", "ctc_" + t.call_id}, {"call_id", "call_" + t.call_id}, {"name", t.tool_name},
              {"input", t.tool_input_json}, {"status", "completed"}};
    } else {
      item = {{"type", "function_call"}, {"id", "fc_" + t.call_id}, {"call_id", "call_" + t.call_id}, {"name", t.tool_name},
              {"arguments", t.tool_input_json}, {"status", "completed"}};
    }
    if (!t.tool_namespace.empty()) item["namespace"] = t.tool_namespace;
    out += sse("response.output_item.added", {{"type", "response.output_item.added"}, {"output_index", 0}, {"item", item}});
  }
  out += sse("response.output_item.done", {{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}});
  resp["status"] = "completed";
  resp["output"] = json::array({item});
  resp["usage"] = {{"input_tokens", 3}, {"output_tokens", 5}, {"total_tokens", 8}};
  // A cut-short stream still delivers the finished item, but ends without the closing event and so
  // without the usage.
  if (!t.cut_short) out += sse("response.completed", {{"type", "response.completed"}, {"response", resp}});
  return out;
}

std::string chat_stream(const ModelTurn& t) {
  // A null `finish` marks a chunk in mid-reply: finish_reason goes out as null and the usage is
  // left out.
  const auto chunk = [](const json& delta, const json& finish) {
    json c = {{"id", "chatcmpl-1"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "fake-model"},
              {"choices", json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
    if (!finish.is_null()) c["usage"] = {{"prompt_tokens", 3}, {"completion_tokens", 5}, {"total_tokens", 8}};
    return "data: " + c.dump() + "\n\n";
  };
  std::string out;
  if (t.tool_name.empty()) {
    // The last delta carries the finish reason and the usage, as a server's one-chunk reply does.
    const auto pieces = text_pieces(t);
    // "Hi" in two pieces gives a chunk with the role and "H", then one with "i", "stop" and the
    // usage. text_pieces returns at least one piece, so the "stop" is sent even for an empty text.
    for (size_t i = 0; i < pieces.size(); ++i) {
      json delta = {{"content", pieces[i]}};
      if (i == 0) delta["role"] = "assistant";
      out += chunk(delta, i + 1 == pieces.size() ? json("stop") : json());
    }
  } else {
    out += chunk({{"role", "assistant"},
                  {"tool_calls", json::array({{{"index", 0}, {"id", "call_" + t.call_id}, {"type", "function"},
                                               {"function", {{"name", t.tool_name}, {"arguments", t.tool_input_json}}}}})}},
                 "tool_calls");
  }
  out += "data: [DONE]\n\n";
  return out;
}

// A stream's events (each ends with a blank line; the JSON in them holds no raw line break).
std::vector<std::string> events_of(const std::string& stream) {
  std::vector<std::string> out;
  for (size_t at = 0; at < stream.size();) {
    // The blank line stays with its event, so the parts joined together are the stream again; a
    // tail without one becomes the last part.
    const size_t end = stream.find("\n\n", at);
    const size_t next = end == std::string::npos ? stream.size() : end + 2;
    out.push_back(stream.substr(at, next - at));
    at = next;
  }
  return out;
}

}  // namespace

FakeModelApi::FakeModelApi() : impl_(std::make_unique<Impl>()) {
  auto route = [this](const std::string& path, std::string (*render)(const ModelTurn&)) {
    impl_->server.Post(path, [this, path, render](const httplib::Request& req, httplib::Response& res) {
      // The request is recorded before any waiting, so a test can see one that is still held.
      // Silence is checked before the status, so a silent turn's status has no effect.
      const ModelTurn t = impl_->next(path, req.body);
      if (t.silent && t.trickle.count() > 0) {
        const auto events = events_of(render(t));
        // The opening event (message_start or response.created) carries no reply yet. The first
        // Chat Completions chunk already holds text or a tool call, so nothing is sent for that
        // path.
        const std::string first = path == "/v1/chat/completions" || events.empty() ? std::string() : events.front();
        // The server calls this provider repeatedly, and `begun` has to survive between the calls,
        // hence the mutable lambda.
        res.set_chunked_content_provider("text/event-stream", [this, first, trickle = t.trickle, begun = false](size_t, httplib::DataSink& sink) mutable {
          if (!begun) {
            begun = true;
            return first.empty() || sink.write(first.data(), first.size());
          }
          std::unique_lock l(impl_->mu);
          // True here means the fake is leaving, and returning false then ends the stream. On a
          // timeout a bare line break goes out instead: bytes keep arriving, but an event-stream
          // reader gets no event from them.
          if (impl_->released.wait_for(l, trickle, [this] { return impl_->leaving; })) return false;
          return sink.write("\n", 1);
        });
        return;
      }
      if (t.silent) {
        std::unique_lock l(impl_->mu);
        impl_->released.wait(l, [this] { return impl_->leaving; });
        return;
      }
      // The turn has already left the script, so a client that retries after this error gets the
      // next fitting turn or the default reply.
      if (t.status != 200) {
        res.status = t.status;
        res.set_content(json{{"error", {{"message", t.text}, {"type", "server_error"}}}}.dump(), "application/json");
      } else if (t.pause.count() == 0) {
        res.set_content(render(t), "text/event-stream");
      } else {
        // The events are captured by value because `t` is gone by the time the provider runs. The
        // pause comes before every event, the first included: a one-piece Messages text has six
        // events, so 50 ms makes it last at least 300 ms.
        res.set_chunked_content_provider("text/event-stream", [events = events_of(render(t)), pause = t.pause](size_t, httplib::DataSink& sink) {
          for (const auto& event : events) {
            std::this_thread::sleep_for(pause);
            if (!sink.write(event.data(), event.size())) return false;
          }
          sink.done();
          return true;
        });
      }
    });
  };
  route("/v1/messages", &messages_stream);
  route("/v1/responses", &responses_stream);
  route("/v1/chat/completions", &chat_stream);
  // The OpenAI-style model listing, as a key test asks for it; the Authorization header it came
  // with is recorded as its body.
  impl_->server.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard l(impl_->mu);
      impl_->bodies["/v1/models"].push_back(req.get_header_value("Authorization"));
    }
    res.set_content(R"({"object":"list","data":[{"id":"fake-model","object":"model"}]})", "application/json");
  });
  impl_->server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404) res.set_content("{\"error\":{\"message\":\"not found\"}}", "application/json");
  });
  // Enough workers for every agent of a large party to hold its stream open at once.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeModelApi::~FakeModelApi() {
  {
    // Set under the mutex so that a request between its check and its wait cannot miss the
    // wake-up. This comes before stop() and the join, as a held handler would keep the server
    // thread from ending.
    std::lock_guard l(impl_->mu);
    impl_->leaving = true;
  }
  impl_->released.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeModelApi::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
uint16_t FakeModelApi::port() const { return uint16_t(impl_->port); }

void FakeModelApi::push(ModelTurn turn) {
  std::lock_guard l(impl_->mu);
  impl_->script.push_back(std::move(turn));
}

void FakeModelApi::set_default_text(std::string text, size_t pieces) {
  std::lock_guard l(impl_->mu);
  impl_->default_text = std::move(text);
  impl_->default_pieces = pieces;
}

// While set, this replaces the default text, though the default piece count still applies; an
// empty function brings the default text back.
void FakeModelApi::set_reply(std::function<std::string(const std::string&)> reply) {
  std::lock_guard l(impl_->mu);
  impl_->reply = std::move(reply);
}

std::vector<std::string> FakeModelApi::bodies(const std::string& path) const {
  std::lock_guard l(impl_->mu);
  auto it = impl_->bodies.find(path);
  return it == impl_->bodies.end() ? std::vector<std::string>{} : it->second;
}

// Times are stored in the same locked step as the posted bodies, so on those routes entry i is
// when body i arrived. The model listing records no time.
std::vector<std::chrono::steady_clock::time_point> FakeModelApi::arrivals(const std::string& path) const {
  std::lock_guard l(impl_->mu);
  auto it = impl_->arrivals.find(path);
  return it == impl_->arrivals.end() ? std::vector<std::chrono::steady_clock::time_point>{} : it->second;
}

}  // namespace testing_support
