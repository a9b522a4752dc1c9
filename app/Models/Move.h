#pragma once
// A move as the application holds it: the facade's record with its times read as instants, its
// blocks decoded, its status one of two and its recorded answers a map. Never written back.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <base/time.hpp>

#include "Models/MoveBlock.h"
#include "Services/Glue/Core/Moves.h"

namespace kivo {

enum class MoveStatus { pending, made };

// Exactly "pending" or "made"; nothing for any other text.
std::optional<MoveStatus> moveStatusFromRaw(std::string_view raw);
std::string_view rawValue(MoveStatus status);
// The lenient reading of the core's words: "made" or "done" in any letter case is made, any other
// text pending.
MoveStatus moveStatusFrom(std::string_view text);

// The current time, as a move's default creation time.
base::SysTime moveClockNow();

struct Move {
  std::string id = newUpperUuid();
  std::optional<std::string> agentId;
  std::string title;
  std::string lede;
  std::string context;
  std::vector<MoveBlock> blocks;
  MoveStatus status = MoveStatus::pending;
  base::SysTime createdAt = moveClockNow();
  std::optional<std::string> madeBy;
  std::optional<base::SysTime> madeAt;
  std::optional<std::map<std::string, std::string>> response;
  // The core's digest of the blocks as the user was shown them; an answer or a callback names it,
  // so the core never acts on a move that changed after it was shown.
  std::optional<std::string> revision;

  bool isPending() const { return status == MoveStatus::pending; }
  // Whether some block asks for an answer, counting the blocks inside sections at any depth.
  bool isInteractive() const;

  bool operator==(const Move&) const = default;

  // Never fails: an unreadable time becomes the time of conversion, unreadable answers no map,
  // unreadable blocks what the block codec makes of them.
  static Move from(const GlueService::GlueMove& record);
};

// A time text ("2025-03-04T09:15:30.250Z", with or without a fraction, "Z" or an offset) as an
// instant; none when it does not read.
std::optional<base::SysTime> readMoveTime(std::string_view text);
// A JSON object whose values are all texts; none for anything else.
std::optional<std::map<std::string, std::string>> readMoveResponse(std::string_view text);

}  // namespace kivo
