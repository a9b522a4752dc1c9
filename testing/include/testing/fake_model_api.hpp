#pragma once
// A scriptable stand-in for the model APIs that the harness programs call, on 127.0.0.1 with a
// port the system picks: the Messages stream (POST /v1/messages), the Responses stream
// (POST /v1/responses) and the chat-completions stream (POST /v1/chat/completions), and a model
// listing of one model, "fake-model" (GET /v1/models, its Authorization header recorded as its
// body). The streams are written from the providers' published API references: Anthropic's
// Messages API, "Streaming Messages" (docs.anthropic.com), and OpenAI's Responses API streaming
// events and Chat Completions streaming chunks (platform.openai.com, API reference). Each request
// takes the next scripted turn (a text reply, one tool call, or a refusal with an error status);
// when the script is empty the standing reply text answers. Every request body is recorded.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

struct ModelTurn {
  std::string text;            // the reply text, when no tool is called
  std::string tool_name;       // a tool call instead, when not empty
  std::string tool_input_json = "{}";
  size_t pieces = 1;           // the text streamed in this many deltas
  // Waited before each event of the stream, so that a client sees the reply arrive piece by piece.
  std::chrono::milliseconds pause{0};
  // Another status than 200 refuses the request: an error body whose message is `text`.
  int status = 200;
  // Taken only by a request whose body holds this text (a program's side requests, such as a
  // title, pass it by); empty: by any request.
  std::string only_when;
  // When not empty, a call of the first tool the request offers whose name ends with this text
  // (the name a program gives a server's tool is its own: "mcp__party__share_to_party",
  // "party_<participant>_share_to_party"); a request that offers no such tool passes the turn by.
  std::string tool_ending;
  // The namespace of the tool called, when the request offered it inside one (the Responses API's
  // "namespace" tools, as Codex groups an MCP server's tools); the call then names both.
  std::string tool_namespace;
  // When not empty, the call is made the way Codex has its newer models call tools ("code mode"):
  // a call of its freeform "exec" tool whose JavaScript calls `tools.<code_mode_tool>(input)`;
  // a request that offers no "exec" passes the turn by.
  std::string code_mode_tool;
  // The Responses stream gives the call as a custom (freeform) tool call whose input is
  // `tool_input_json` as raw text (platform.openai.com, "Function calling", custom tools), as a
  // program's own patch tool takes it; the other APIs ignore it.
  bool freeform = false;
  // The stream ends before its completion event, as a connection dropped mid-reply does.
  bool cut_short = false;
  // The request is taken and never answered (no status line, no headers) until the fake goes, as
  // a server that hangs.
  bool silent = false;
  // With `silent`: the request is answered with a success status, the event-stream headers and
  // the stream's first event (Messages' message_start, Responses' response.created; no event for
  // chat completions), and then only a line end every `trickle` (a blank line, which the
  // event-stream format makes no event of) until the fake goes: a trickle of bytes and no answer.
  std::chrono::milliseconds trickle{0};
  // Set by the fake: a call id unique to the request ("call_<n>", "toolu_<n>").
  std::string call_id;
};

class FakeModelApi {
 public:
  FakeModelApi();
  ~FakeModelApi();
  FakeModelApi(const FakeModelApi&) = delete;
  FakeModelApi& operator=(const FakeModelApi&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  uint16_t port() const;

  void push(ModelTurn turn);
  void set_default_text(std::string text, size_t pieces = 1);
  // The reply text computed from each request body, when the script is empty.
  void set_reply(std::function<std::string(const std::string& body)> reply);
  // The bodies of the requests received on `path`, in order.
  std::vector<std::string> bodies(const std::string& path) const;
  // When each of them came, in the same order (a bound the client keeps runs from there).
  std::vector<std::chrono::steady_clock::time_point> arrivals(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
