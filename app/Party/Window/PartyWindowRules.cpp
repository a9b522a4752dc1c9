/*
 * Turns party data into values for display and export, and carries participant records to and from
 * QML maps. For the gallery, shownRoles picks the list of roles, galleryColumns turns such a list
 * into columns, and galleryColumnsValue wraps those columns for QML. For the transcript, each
 * entry joins the results of speakerLabel and itemText. The functions share no state, so they can
 * be called in any order.
 */
#include "Party/Window/PartyWindowRules.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace kivo::party_window {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// A role may be present with an empty list, so the lists are tested and not the map: a lone
// "moderator" entry without seats gives false.
bool canClearParty(const std::map<QString, std::vector<PartySeat>>& agentsByRole) {
  return std::ranges::any_of(agentsByRole, [](const auto& entry) { return !entry.second.empty(); });
}

std::vector<GalleryColumn> galleryColumns(const std::vector<GlueService::FormatRole>& roles) {
  std::vector<GalleryColumn> columns;
  columns.reserve(roles.size());
  for (const GlueService::FormatRole& r : roles) {
    GalleryColumn c;
    c.role = qs(r.role);
    // Only an absent label falls back to the role name; a label that is present but empty is kept.
    // The icon follows the same rule.
    c.label = r.label ? qs(*r.label) : c.role;
    c.icon = r.icon ? qs(*r.icon) : QStringLiteral("person.3");
    c.maxCount = r.maxCount;
    // An absent maxCount compares unequal to 1, so a role without a limit gets no fixed width,
    // just like a role limited to 2.
    if (r.maxCount == 1) c.fixedWidth = kGalleryHeight;
    c.dividerAfter = true;
    columns.push_back(std::move(c));
  }
  // The guard is needed because back() on an empty vector is undefined. Three roles end up with
  // the flags true, true, false.
  if (!columns.empty()) columns.back().dividerAfter = false;
  return columns;
}

std::vector<GlueService::FormatRole> shownRoles(bool formatChosen, const std::vector<GlueService::FormatRole>& formatRoles,
                                                const std::map<QString, std::vector<PartySeat>>& agentsByRole) {
  // The fallback below needs both conditions to fail: a chosen format with no roles returns an
  // empty list, and roles that are present are returned even when no format is marked as chosen.
  if (formatChosen || !formatRoles.empty()) return formatRoles;
  const auto role = [](std::string name, std::optional<int64_t> max, std::string label) {
    GlueService::FormatRole r;
    r.formatId = "forum";
    r.role = std::move(name);
    r.maxCount = max;
    r.label = std::move(label);
    return r;
  };
  std::vector<GlueService::FormatRole> roles{role("moderator", 1, "Moderator"), role("participant", std::nullopt, "Participants")};
  // The map iterates in key order, so extra roles follow sorted by name. The two built-in names
  // are skipped because they already have a column. Seats under "judge" and "critic" give
  // moderator, participant, critic, judge.
  for (const auto& [name, seats] : agentsByRole)
    if (!seats.empty() && name != QStringLiteral("moderator") && name != QStringLiteral("participant"))
      roles.push_back(role(name.toStdString(), std::nullopt, name.toStdString()));
  // Positions are numbered last, once the extra roles are in; the four roles of that example get 0
  // to 3.
  for (size_t i = 0; i < roles.size(); ++i) roles[i].position = int64_t(i);
  return roles;
}

QVariantList galleryColumnsValue(const std::vector<GlueService::FormatRole>& roles) {
  QVariantList out;
  for (const GalleryColumn& c : galleryColumns(roles))
    out.push_back(QVariantMap{{QStringLiteral("role"), c.role},
                              {QStringLiteral("label"), c.label},
                              {QStringLiteral("icon"), c.icon},
                              {QStringLiteral("maxCount"), c.maxCount ? QVariant(*c.maxCount) : QVariant()},
                              {QStringLiteral("fixedWidth"), c.fixedWidth ? QVariant(*c.fixedWidth) : QVariant()},
                              {QStringLiteral("dividerAfter"), c.dividerAfter}});
  return out;
}

SideMargins sideMargins(const HUDSafeInsets& insets) {
  // Each side is raised on its own: insets of 64 leading and 8 trailing give margins of 64 and 20.
  return {std::max(kBasePadding, insets.leading()), std::max(kBasePadding, insets.trailing())};
}

QVariantMap participantToVariant(const GlueService::ConversationParticipant& participant) {
  const auto json = participant.toJson();
  // A record that can't be serialized becomes an empty map, which participantFromVariant reads
  // back as no record.
  if (!json) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(*json)).object().toVariantMap();
}

std::optional<GlueService::ConversationParticipant> participantFromVariant(const QVariant& value) {
  const QVariantMap map = value.toMap();
  // A value that doesn't convert to a map, such as undefined, yields an empty one and stops here.
  if (map.isEmpty()) return std::nullopt;
  // The map goes through JSON text because the record is read from the core's own parsed document,
  // not from Qt's JSON types.
  const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact);
  auto doc = base::json::parse(json.toStdString());
  if (!doc) return std::nullopt;
  auto record = GlueService::ConversationParticipant::read(doc->root);
  if (!record) return std::nullopt;
  return *record;
}

std::optional<ConsoleInput> readConsoleInput(const QVariantMap& userInfo) {
  const auto text = userInfo.constFind(QStringLiteral("text"));
  // The type is checked before toString, which would otherwise turn a number such as 42 into the
  // text "42".
  if (text == userInfo.cend() || text->typeId() != QMetaType::QString) return std::nullopt;
  ConsoleInput input{text->toString(), std::nullopt};
  const auto attachments = userInfo.constFind(QStringLiteral("attachments_json"));
  // Attachments of another type are ignored without rejecting the input, so the text still goes
  // out.
  if (attachments != userInfo.cend() && attachments->typeId() == QMetaType::QString)
    input.attachmentsJson = attachments->toString();
  return input;
}

QString speakerLabel(const PartyMessage& message, const std::map<QString, AgentConfig>& agentsByParticipantId) {
  using Role = GlueService::ItemRole;
  switch (message.role()) {
    case Role::user:
      return QStringLiteral("You");
    case Role::assistant: {
      // An assistant message with no author id, or whose author is not in the map, for example
      // after its seat was removed, gets the generic name.
      if (message.authorId()) {
        const auto agent = agentsByParticipantId.find(*message.authorId());
        if (agent != agentsByParticipantId.end()) return agent->second.name();
      }
      return QStringLiteral("Agent");
    }
    case Role::system:
      return QStringLiteral("System");
    case Role::tool: {
      // Trimming first makes a name of blanks count as missing.
      const QString name = message.itemNameText().trimmed();
      return name.isEmpty() ? QStringLiteral("Tool") : name;
    }
    case Role::unknown:
      break;
  }
  return QStringLiteral("Unknown");
}

QString itemText(const PartyMessage& message) {
  using Kind = GlueService::ItemType;
  const PartyItemPayload& p = message.payload();
  // The space is added only when there is output: arguments "ls" with output "a.txt" give "ls
  // a.txt", and without output just "ls".
  const auto withOutput = [&](const QString& head) {
    const QString output = p.output().value_or(QString());
    return output.isEmpty() ? head : head + u' ' + output;
  };
  // Each case returns, so the empty string after the switch answers only a value that no case
  // lists.
  switch (p.kind()) {
    case Kind::message:
    case Kind::reasoning:
    case Kind::mcpApprovalRequest:
    case Kind::mcpApprovalResponse:
    case Kind::system:
      return p.contentText();
    case Kind::toolCall:
    case Kind::computerCall:
    case Kind::mcpCall:
    case Kind::fileSearch:
      return p.name() + u' ' + p.arguments();
    case Kind::toolCallOutput:
    case Kind::computerCallOutput:
      return p.output().value_or(QString());
    case Kind::codeInterpreter:
    case Kind::localShell:
      return withOutput(p.arguments());
    case Kind::imageGeneration:
      return p.output().value_or(QString());
    // The raw type stands in brackets so that an item of an unrecognized kind still leaves a trace
    // in the transcript, even without content.
    case Kind::unknown: {
      const QString head = u'[' + p.rawType() + u']';
      const QString content = p.contentText();
      return content.isEmpty() ? head : head + u' ' + content;
    }
  }
  return {};
}

QString transcript(const std::vector<PartyMessage>& messages, const std::map<QString, AgentConfig>& agentsByParticipantId) {
  QStringList entries;
  entries.reserve(qsizetype(messages.size()));
  for (const PartyMessage& m : messages)
    entries.push_back(u'[' + m.itemTypeText() + QStringLiteral("] ") + speakerLabel(m, agentsByParticipantId) +
                      QStringLiteral(": ") + itemText(m));
  // Joining puts the separator between entries only, so one message has none and an empty list
  // gives an empty string.
  return entries.join(QStringLiteral("\n---\n"));
}

}  // namespace kivo::party_window
