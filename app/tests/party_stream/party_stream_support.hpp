#pragma once

#include <string>

#include "Party/State/PartyModels.h"

namespace kivo {

using GlueService::ChatItem;

// An item from a short form: "<type>:<call id>" for calls and outputs ("tool_call:A"), or a type.
inline PartyMessage item(const std::string& id, const std::string& kind, std::string role = "assistant",
                         std::optional<std::string> author = std::nullopt,
                         std::optional<std::string> content = std::nullopt) {
  ChatItem i;
  i.id = id;
  const auto colon = kind.find(':');
  i.item_type = kind.substr(0, colon);
  if (colon != std::string::npos) i.call_id = kind.substr(colon + 1);
  i.role = std::move(role);
  i.author_id = std::move(author);
  i.content = content ? *content : "text of " + id;
  i.created_at = "2026-03-14T15:09:26Z";
  i.sequence_number = 1;
  return PartyMessage(i, std::nullopt);
}

}  // namespace kivo
