/*
 * Turns already parsed JSON nodes into Claude content blocks, usage counts and messages.
 * read_claude_message calls read_claude_content_block for each array element, and each reader
 * stops at its first error and hands it to the caller.
 */
#include "core/agents/claude_events.hpp"

#include <nlohmann/json.hpp>

namespace kivo::agents::events {
namespace {

namespace bj = base::json;
using bj::Node;
using Void = ReadResult<void>;

std::unexpected<bj::ReadError> fail(bj::ReadError e) { return std::unexpected(std::move(e)); }
using bj::read_into;
using bj::read_json_text_into;

// Every field of these two records may be left out at the end of the array form.
constexpr auto kAllDefaulted = [](size_t) { return true; };

}  // namespace

ReadResult<ClaudeContentBlock> read_claude_content_block(const Node& n) {
  if (n.kind != bj::Kind::Object) return fail(bj::invalid_type(n, "internally tagged enum ClaudeContentBlock"));
  ClaudeContentBlock out;
  bool tagged = false;
  for (const bj::Member& m : n.members) {
    if (m.key != "type") continue;
    // The node keeps its members as a list, so a repeated key is still visible here; `type` is the
    // only key checked for repeats.
    if (tagged) return fail(bj::custom_error("duplicate field `type`", m.key_end));
    if (m.value.kind != bj::Kind::String) return fail(bj::invalid_type(m.value, "variant identifier"));
    out.type = m.value.text;
    tagged = true;
  }
  if (!tagged) return fail(bj::custom_error("missing field `type`", n.end));
  // The whole object is kept as compact JSON text, whatever its type. The `replace` handler
  // substitutes U+FFFD for invalid UTF-8, where the default one would throw.
  out.json = bj::to_value(n).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return out;
}

ReadResult<ClaudeUsage> read_claude_usage(const Node& n) {
  static constexpr std::string_view kFields[] = {"input_tokens", "output_tokens"};
  ClaudeUsage out;
  bj::StructReader r(n, "ClaudeUsage", std::span<const std::string_view>(kFields));
  // The index is the position in kFields, 0 for input_tokens and 1 for output_tokens, so
  // reordering the names would swap the counts.
  auto ok = r.read([&](size_t i, const Node& v) -> Void { return read_into(v, i == 0 ? out.input_tokens : out.output_tokens); },
                   kAllDefaulted);
  if (!ok) return fail(ok.error());
  return out;
}

ReadResult<ClaudeMessage> read_claude_message(const Node& n) {
  static constexpr std::string_view kFields[] = {"content"};
  ClaudeMessage out;
  bj::StructReader r(n, "ClaudeMessage", std::span<const std::string_view>(kFields));
  // "content" is defaulted but not optional: null is refused as "a sequence" would be.
  auto ok = r.read(
      [&](size_t, const Node& v) -> Void {
        out.content.reserve(v.kind == bj::Kind::Array ? v.items.size() : 0);
        return bj::read_seq(v, [&](size_t, const Node& e) -> Void {
          // One refused block fails the entire message; the blocks already read are discarded.
          auto block = read_claude_content_block(e);
          if (!block) return fail(block.error());
          out.content.push_back(std::move(*block));
          return {};
        });
      },
      kAllDefaulted);
  if (!ok) return fail(ok.error());
  return out;
}

}  // namespace kivo::agents::events
