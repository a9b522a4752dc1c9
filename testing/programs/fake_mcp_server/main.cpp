// fake_mcp_server [options]: an MCP server on stdin/stdout, one JSON message per line.
//
//   --log-lines        print a plain log line on stdout before every reply
//   --notify-first     send a "notifications/message" before every reply
//   --non-utf8         print a line of bytes that are not UTF-8 before every reply
//   --tools N          list N tools named tool-0 ... (default 3)
//   --page-size K      list the tools K per page with "nextCursor"
//   --endless-pages    every tools/list page carries a "nextCursor"
//   --record FILE      append every line received to FILE
//   --fail-init        answer "initialize" with a JSON-RPC error
//   --no-input-schema  list the tools without their "inputSchema"
//   --silent-init      never answer "initialize" (a server stuck in its start-up)
//   --pid-file FILE    write the server's process id to FILE before reading its input
//
// Tools: echo {text}, pid, env, hold + release (hold's reply comes after release's), never (no
// reply), clash (first sends a request of its own with the same id, then reports the client's answer),
// string_id (replies with the id as a string), image (text + the same PNG twice), mixed (audio, a
// resource link and a text), fail (isError true), many {count} (that many empty text items).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

extern char** environ;

using json = nlohmann::ordered_json;

namespace {

bool g_log_lines = false, g_notify_first = false, g_non_utf8 = false, g_endless = false, g_fail_init = false, g_no_input_schema = false,
     g_silent_init = false;
int g_tools = 3, g_page = 0;
std::string g_record;

// A 1x1 PNG.
const char* kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

void write_line(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void reply(const json& id, const json& result) {
  if (g_log_lines) write_line("[fake] handling request " + id.dump());
  if (g_non_utf8) write_line("\xff\xfe not utf-8 \xc3");
  if (g_notify_first)
    write_line(json{{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}, {"data", "hi"}}}}.dump());
  write_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}.dump());
}

json text_result(const std::string& text, bool is_error = false) {
  return json{{"content", json::array({json{{"type", "text"}, {"text", text}}})}, {"isError", is_error}};
}

json tools_page(const json& params) {
  size_t offset = 0;
  if (params.contains("cursor") && params["cursor"].is_string()) {
    const std::string c = params["cursor"].get<std::string>();
    offset = c == "again" ? 0 : std::stoul(c);
  }
  const size_t count = static_cast<size_t>(g_tools);
  const size_t end = g_page > 0 ? std::min(count, offset + static_cast<size_t>(g_page)) : count;
  json tools = json::array();
  for (size_t i = offset; i < end; ++i) {
    json tool{{"name", "tool-" + std::to_string(i)},
              {"description", "Tool number " + std::to_string(i)},
              {"inputSchema", {{"type", "object"}, {"properties", {{"x", {{"type", "string"}}}}}, {"additionalProperties", false}}},
              {"annotations", {{"title", "dropped"}}}};
    if (g_no_input_schema) tool.erase("inputSchema");
    tools.push_back(std::move(tool));
  }
  json out{{"tools", tools}};
  if (g_endless)
    out["nextCursor"] = "again";
  else if (end < count)
    out["nextCursor"] = std::to_string(end);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--log-lines") g_log_lines = true;
    else if (a == "--notify-first") g_notify_first = true;
    else if (a == "--non-utf8") g_non_utf8 = true;
    else if (a == "--endless-pages") g_endless = true;
    else if (a == "--fail-init") g_fail_init = true;
    else if (a == "--no-input-schema") g_no_input_schema = true;
    else if (a == "--tools" && i + 1 < argc) g_tools = std::atoi(argv[++i]);
    else if (a == "--page-size" && i + 1 < argc) g_page = std::atoi(argv[++i]);
    else if (a == "--record" && i + 1 < argc) g_record = argv[++i];
    else if (a == "--silent-init") g_silent_init = true;
    else if (a == "--pid-file" && i + 1 < argc) std::ofstream(argv[++i]) << ::getpid();
  }
  std::optional<json> held;        // the id of a "hold" call waiting for "release"
  std::optional<json> clash_id;    // the id of a "clash" call waiting for the client's answer
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!g_record.empty()) {
      std::ofstream(g_record, std::ios::app) << line << "\n";
    }
    json msg = json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) continue;
    if (!msg.contains("method")) {
      // The client's answer to our own request.
      if (clash_id && msg.contains("id") && msg["id"] == *clash_id) {
        const json id = *clash_id;
        clash_id.reset();
        reply(id, text_result("client answered: " + msg.dump()));
      }
      continue;
    }
    const std::string method = msg["method"].get<std::string>();
    if (!msg.contains("id")) continue;  // a notification
    const json id = msg["id"];
    const json params = msg.value("params", json::object());
    if (method == "initialize") {
      if (g_silent_init) continue;
      if (g_fail_init) {
        write_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", "init refused"}}}}.dump());
        continue;
      }
      reply(id, json{{"protocolVersion", "2025-06-18"},
                     {"capabilities", {{"tools", {{"listChanged", true}}}, {"logging", json::object()}}},
                     {"serverInfo", {{"name", "fake"}, {"version", "1.2.3"}, {"title", "Fake"}}}});
    } else if (method == "tools/list") {
      reply(id, tools_page(params));
    } else if (method == "tools/call") {
      const std::string name = params.value("name", "");
      const json args = params.value("arguments", json::object());
      if (name == "echo") {
        reply(id, text_result(args.is_object() && args.contains("text") ? args["text"].get<std::string>() : params.dump()));
      } else if (name == "pid") {
        reply(id, text_result(std::to_string(::getpid())));
      } else if (name == "env") {
        std::string all;
        for (char** e = environ; *e != nullptr; ++e) all += std::string(*e) + "\n";
        reply(id, text_result(all));
      } else if (name == "hold") {
        held = id;
      } else if (name == "release") {
        reply(id, text_result("released"));
        if (held) reply(*held, text_result("held"));
        held.reset();
      } else if (name == "never") {
      } else if (name == "clash") {
        clash_id = id;
        write_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "sampling/createMessage"}, {"params", json::object()}}.dump());
      } else if (name == "string_id") {
        write_line(json{{"jsonrpc", "2.0"}, {"id", id.dump()}, {"result", text_result("wrong id")}}.dump());
      } else if (name == "image") {
        json img{{"type", "image"}, {"data", kPng}, {"mimeType", "image/png"}};
        reply(id, json{{"content", json::array({json{{"type", "text"}, {"text", "two pictures"}}, img, img})}});
      } else if (name == "mixed") {
        reply(id, json{{"content", json::array({json{{"type", "audio"}, {"data", "AAAA"}, {"mimeType", "audio/wav"}},
                                                json{{"type", "resource_link"}, {"uri", "file:///x.txt"}, {"name", "x"}},
                                                json{{"type", "text"}, {"text", "done"}}})},
                       {"structuredContent", {{"a", 1}}}});
      } else if (name == "fail") {
        reply(id, text_result("tool failed", true));
      } else if (name == "many") {
        // {count}: that many empty text items, the result written after the id as the TypeScript
        // SDK writes its answers.
        const size_t count = args.is_object() && args.contains("count") ? args["count"].get<size_t>() : 0;
        std::string items;
        for (size_t i = 0; i < count; ++i) items += i ? ",{\"type\":\"text\",\"text\":\"\"}" : "{\"type\":\"text\",\"text\":\"\"}";
        write_line("{\"result\":{\"content\":[" + items + "]},\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + "}");
      } else {
        write_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", "Unknown tool: " + name}}}}.dump());
      }
    } else {
      write_line(json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}}.dump());
    }
  }
  return 0;
}
