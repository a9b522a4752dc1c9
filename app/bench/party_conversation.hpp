#pragma once
// A party conversation for the stream benchmarks: messages, with a tool call and its output every
// fifth and sixth item.
#include <string>
#include <vector>

#include "Party/State/PartyModels.h"

namespace kivo_bench {

inline std::vector<kivo::PartyMessage> partyConversation(int count) {
  std::vector<kivo::PartyMessage> out;
  out.reserve(size_t(count));
  for (int i = 0; i < count; ++i) {
    kivo::GlueService::ChatItem item;
    item.id = "item-" + std::to_string(i);
    item.item_type = i % 6 == 4 ? "tool_call" : i % 6 == 5 ? "tool_call_output" : "message";
    item.call_id = "call-" + std::to_string(i / 6);
    item.role = i % 2 ? "assistant" : "user";
    item.content = "Message number " + std::to_string(i) + " with a **little** Markdown.";
    item.created_at = "2026-03-14T15:09:26Z";
    out.emplace_back(item, std::nullopt);
  }
  return out;
}

}  // namespace kivo_bench
