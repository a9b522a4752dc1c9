#include "core/agents/transport.hpp"

#include <fmt/core.h>

#include "base/text.hpp"
#include "core/agents/harness_link.hpp"
#include "core/agents/process_transport.hpp"
#include "core/agents/opencode_transport.hpp"
#include "core/agents/ws_transports.hpp"
#include "core/agents/zeroclaw_transport.hpp"

namespace kivo::transport {

TransportResult<std::unique_ptr<Transport>> create_for_harness(const db::HarnessDefinition& definition,
                                                               std::shared_ptr<HarnessConnections> manager) {
  const std::string& kind = definition.transport;
  if (kind == "process") return std::unique_ptr<Transport>(std::make_unique<ProcessTransport>(definition));
  if (kind == "websocket") return std::unique_ptr<Transport>(std::make_unique<CodexTransport>(definition.id, std::move(manager)));
  if (kind == "opencode") {
    auto t = OpenCodeTransport::create(definition, {}, std::move(manager));
    if (!t) return std::unexpected(t.error());
    return std::unique_ptr<Transport>(std::move(*t));
  }
  // The connection side runs the gateway handshake for "gateway-api" harnesses, so the same text
  // selects the transport that speaks to a gateway.
  if (kind == "gateway-api") {
    auto t = OpenClawTransport::create(definition, std::move(manager));
    if (!t) return std::unexpected(t.error());
    return std::unique_ptr<Transport>(std::move(*t));
  }
  if (kind == "zeroclaw-gateway") {
    auto t = ZeroClawTransport::create(definition, std::move(manager));
    if (!t) return std::unexpected(t.error());
    return std::unique_ptr<Transport>(std::move(*t));
  }
  return transport_fail(fmt::format("unknown transport type: {}", kind));
}

std::string render_harness_content_block(const inference::ContentBlock& block) {
  return std::visit(
      [](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, inference::TextBlock>) {
          return std::string(base::trim_unicode(b.text));
        } else if constexpr (std::is_same_v<T, inference::ImageBlock>) {
          return "[image omitted]";
        } else if constexpr (std::is_same_v<T, inference::ToolUseBlock>) {
          return fmt::format("[tool_use {} input={}]", b.name, b.input.text);
        } else {
          return fmt::format("[tool_result id={} is_error={} content={}]", b.tool_use_id, b.is_error ? "true" : "false", b.content);
        }
      },
      block);
}

std::optional<std::string> render_harness_instructions(const inference::InferenceRequest& request) {
  if (!request.system) return std::nullopt;
  const auto sys = base::trim_unicode(*request.system);
  if (sys.empty()) return std::nullopt;
  return fmt::format("System instructions:\n{}", sys);
}

std::string render_harness_prompt(const inference::InferenceRequest& request) {
  std::vector<std::string> sections;
  if (auto instructions = render_harness_instructions(request)) sections.push_back(std::move(*instructions));
  std::string conversation;
  for (const auto& m : request.messages) {
    std::string header(inference::to_string(m.role));
    if (m.name) header = fmt::format("{} ({})", header, *m.name);
    std::string body;
    for (size_t i = 0; i < m.content.size(); ++i) {
      if (i) body += '\n';
      body += render_harness_content_block(m.content[i]);
    }
    if (body.empty()) continue;
    if (!conversation.empty()) conversation += "\n\n";
    conversation += header + ":\n" + body;
  }
  if (!conversation.empty()) sections.push_back("Conversation:\n" + conversation);
  std::string out;
  for (size_t i = 0; i < sections.size(); ++i) {
    if (i) out += "\n\n";
    out += sections[i];
  }
  return out;
}

std::expected<std::string, std::string> collect_reply(EventStream& stream, Millis per_event, std::stop_token stop) {
  std::string reply;
  while (true) {
    auto item = stream.next(per_event, stop);
    if (!item) return std::unexpected(fmt::format("turn stream wait ended: {}", base::to_string(item.error())));
    if (!*item) return reply;
    if (auto* t = std::get_if<TextDelta>(&**item)) reply += t->text;
    if (auto* e = std::get_if<Error>(&**item)) return std::unexpected(e->message);
  }
}

}  // namespace kivo::transport
