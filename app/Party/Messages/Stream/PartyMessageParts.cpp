/*
 * Picks the QML view that draws a conversation entry and finds the file of a named part. Both
 * functions are stateless lookups in constant tables. The name viewFor returns can go straight to
 * url, which looks for it under Items/ because messageParts lists no item view.
 */
#include "Party/Messages/Stream/PartyMessageParts.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <utility>

namespace kivo::party_message_parts {

namespace {

using Pair = std::pair<const char16_t*, const char16_t*>;

constexpr std::array viewsByItemType{
    Pair{u"message", u"MessageItemView"},
    Pair{u"tool_call", u"ToolCallItemView"},
    Pair{u"tool_call_output", u"ToolCallOutputItemView"},
    Pair{u"reasoning", u"ReasoningItemView"},
    Pair{u"computer_call", u"ComputerCallItemView"},
    Pair{u"computer_call_output", u"ComputerCallOutputItemView"},
    Pair{u"mcp_call", u"McpCallItemView"},
    Pair{u"mcp_approval_request", u"McpApprovalRequestItemView"},
    Pair{u"mcp_approval_response", u"McpApprovalResponseItemView"},
    Pair{u"file_search", u"FileSearchItemView"},
    Pair{u"code_interpreter", u"CodeInterpreterItemView"},
    Pair{u"image_generation", u"ImageGenerationItemView"},
    Pair{u"local_shell", u"LocalShellItemView"},
    Pair{u"system", u"SystemItemView"},
    Pair{u"unknown", u"UnknownItemView"},
};

// Parts that live in their own folders rather than among the item views.
constexpr std::array messageParts{
    Pair{u"ReactionGutter", u"Reactions/"},
    Pair{u"EmojiPickerPopup", u"Reactions/"},
    Pair{u"InlineImageSection", u"Attachments/"},
};

}  // namespace

// A pair's kind decides before the item type is looked at. Any other kind falls through to the
// table, where the type must match exactly, case included.
QString viewFor(const QString& entryKind, const QString& itemType) {
  if (entryKind == u"pairedTool") return QStringLiteral("ToolCallItemView");
  if (entryKind == u"pairedComputer") return QStringLiteral("ComputerCallItemView");
  for (const auto& [type, view] : viewsByItemType)
    if (itemType == QStringView(type)) return QString::fromUtf16(view);
  return QStringLiteral("UnknownItemView");
}

QUrl url(const QString& name) {
  const auto part = std::ranges::find_if(messageParts, [&](const Pair& p) { return name == QStringView(p.first); });
  // A name missing from messageParts is taken for an item view: "ReactionGutter" resolves under
  // Reactions/, "ToolCallItemView" under Items/.
  const QString folder = part == messageParts.end() ? QStringLiteral("Items/") : QString::fromUtf16(part->second);
  const QString path = QStringLiteral(":/qt/qml/Kivo/Party/Messages/%1%2.qml").arg(folder, name);
  if (name.isEmpty() || !QFile::exists(path)) return {};
  // QFile knows the resource as ":/qt/...", while a URL needs the scheme, so "qrc" in front gives
  // "qrc:/qt/...".
  return QUrl(QStringLiteral("qrc") + path);
}

}  // namespace kivo::party_message_parts
