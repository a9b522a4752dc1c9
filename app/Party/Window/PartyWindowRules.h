#pragma once
// What the party window works out from the store before it lays out its children: whether the
// party can be cleared, the columns of the role gallery bar, the side margins of its card, which
// seat a private thread marks, what a console message carries, and the plain-text transcript the
// toolbar copies. Pure functions, no store and no core.
#include <QString>
#include <QVariant>
#include <map>
#include <optional>
#include <vector>

#include "Environment/HUDSafeInsets.h"
#include "Party/State/PartyModels.h"
#include "Services/Glue/Core/PartyFormats.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"

namespace kivo::party_window {

inline constexpr qreal kBasePadding = 20;
inline constexpr qreal kSidebarWidth = 180;
inline constexpr qreal kGalleryHeight = 140;

// True when at least one role holds a seat.
bool canClearParty(const std::map<QString, std::vector<PartySeat>>& agentsByRole);

// One column of the role gallery bar. A single-seat role (maxCount exactly 1) gets a fixed square
// column; every other role shares what is left equally.
struct GalleryColumn {
  QString role;
  QString label;  // the role's label, else its name
  QString icon;   // the role's icon, else "person.3"
  std::optional<qint64> maxCount;
  std::optional<qreal> fixedWidth;
  bool dividerAfter = false;  // every column but the last
  bool operator==(const GalleryColumn&) const = default;
};
std::vector<GalleryColumn> galleryColumns(const std::vector<GlueService::FormatRole>& roles);
// The columns for QML: maps with the fields above (absent maxCount/fixedWidth as undefined).
QVariantList galleryColumnsValue(const std::vector<GlueService::FormatRole>& roles);

// The roles the gallery shows: those of the chosen format as they are (none, when its list is empty
// or could not be loaded, gives an empty row); or, while no format is chosen (none synced yet),
// those of the format every party then runs, "forum" (its single moderator seat, then its
// participants), followed by any other role that holds seats, so a seated agent always shows.
std::vector<GlueService::FormatRole> shownRoles(bool formatChosen, const std::vector<GlueService::FormatRole>& formatRoles,
                                                const std::map<QString, std::vector<PartySeat>>& agentsByRole);

// The card's left and right margins: the corner widgets' widths, but never less than 20.
struct SideMargins {
  qreal left = 0;
  qreal right = 0;
  bool operator==(const SideMargins&) const = default;
};
SideMargins sideMargins(const HUDSafeInsets& insets);

// A seat's participant record as QML carries it (the core's JSON keys), and back. A map that does
// not hold a record gives none.
QVariantMap participantToVariant(const GlueService::ConversationParticipant& participant);
std::optional<GlueService::ConversationParticipant> participantFromVariant(const QVariant& value);

// What a console notification asks to send: "text" must be a string; "attachments_json" is taken
// only when it is one. None when there is nothing to send.
struct ConsoleInput {
  QString text;
  std::optional<QString> attachmentsJson;
  bool operator==(const ConsoleInput&) const = default;
};
std::optional<ConsoleInput> readConsoleInput(const QVariantMap& userInfo);

// The author name a transcript gives a message.
QString speakerLabel(const PartyMessage& message, const std::map<QString, AgentConfig>& agentsByParticipantId);
// The text a transcript gives a message's payload (never its call id).
QString itemText(const PartyMessage& message);
// "[<item type>] <speaker>: <text>" per message, a line "---" between two entries.
QString transcript(const std::vector<PartyMessage>& messages, const std::map<QString, AgentConfig>& agentsByParticipantId);

}  // namespace kivo::party_window
