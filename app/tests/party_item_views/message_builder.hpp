/*
 * Builds a PartyMessage from a plain map, so that a test names only the fields it cares about. The
 * map first fills a ChatItem, from which the message is made; attachments and reactions are then
 * read from their lists and added to it. Optional fields go through one helper that keeps an
 * absent key apart from an empty value.
 */
#pragma once
// Conversation items for the views' tests, described as plain maps: {id, item_type, role, content,
// call_id, name, arguments, output, status, author_id, created_at, attachments: [{id, kind,
// mime_type, filename, content_sha}], reactions: [{emoji, count, viewerSelected}]}. Keys left out
// stay absent.
#include <QVariantMap>
#include <optional>
#include <string>

#include "Party/State/PartyModels.h"

namespace item_views_test {

// The contains check matters: value() on an absent key would turn into an empty string. So
// {"output", ""} gives an empty text and a map without output gives nullopt.
inline std::optional<std::string> text(const QVariantMap& m, const char* key) {
  if (!m.contains(QLatin1String(key))) return std::nullopt;
  return m.value(QLatin1String(key)).toString().toStdString();
}

inline kivo::PartyMessage partyMessage(const QVariantMap& m) {
  kivo::GlueService::ChatItem item;
  item.id = m.value("id", "item-1").toString().toStdString();
  item.conversation_id = "conversation-1";
  item.item_type = m.value("item_type", "message").toString().toStdString();
  item.role = text(m, "role");
  item.author_id = text(m, "author_id");
  item.content = text(m, "content");
  item.call_id = text(m, "call_id");
  item.name = text(m, "name");
  item.arguments = text(m, "arguments");
  item.output = text(m, "output");
  item.status = text(m, "status");
  // The default time is fixed, so items built without one are the same on every run.
  item.created_at = m.value("created_at", "2026-03-04T09:41:00Z").toString().toStdString();
  kivo::PartyMessage message(item, std::string("self"));
  kivo::PartyMessage::Attachments attachments;
  for (const QVariant& v : m.value("attachments").toList()) {
    const QVariantMap a = v.toMap();
    kivo::GlueService::MessageAttachment att;
    att.id = a.value("id").toString().toStdString();
    att.kind = a.value("kind", "image").toString().toStdString();
    att.mimeType = text(a, "mime_type");
    att.filename = text(a, "filename");
    att.contentSha = text(a, "content_sha");
    attachments.push_back(att);
  }
  kivo::PartyMessage::Reactions reactions;
  for (const QVariant& v : m.value("reactions").toList()) {
    const QVariantMap r = v.toMap();
    reactions.push_back({r.value("emoji").toString().toStdString(), r.value("count").toLongLong(),
                         r.value("viewerSelected").toBool()});
  }
  // Absent lists read as empty ones, so both calls are made for every message.
  return message.withAttachments(std::move(attachments)).withReactions(std::move(reactions));
}

}  // namespace item_views_test
