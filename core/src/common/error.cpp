/*
 * Maps an error's kind to a readable text, built with its detail, and to a coarser HvResult code.
 */
#include "core/error.hpp"

#include <array>

namespace kivo {

// The two initialization kinds and LockPoisoned have fixed texts and drop any detail. The return
// after the switch covers a kind_ value that matches no case.
std::string HvError::to_string() const {
  switch (kind_) {
    case HvErrorKind::NotInitialized: return "Halvory not initialized";
    case HvErrorKind::AlreadyInitialized: return "Halvory already initialized";
    case HvErrorKind::Graph: return "Vinrow error: " + detail_;
    case HvErrorKind::Database: return "Database error: " + detail_;
    case HvErrorKind::LockPoisoned: return "Database lock poisoned";
    case HvErrorKind::Io: return "IO error: " + detail_;
    case HvErrorKind::Runtime: return "Runtime error: " + detail_;
    case HvErrorKind::Json: return "JSON error: " + detail_;
    case HvErrorKind::Mcp: return "MCP error: " + detail_;
    case HvErrorKind::InvalidArgument: return "Invalid argument: " + detail_;
    case HvErrorKind::Message: return detail_;
  }
  return detail_;
}

HvResult hv_result_of(HvErrorKind kind) {
  // Indexed by the enumerator's number, so the entries must stand in the order in which
  // HvErrorKind is declared. A new kind needs an entry here too, as operator[] checks no bounds.
  static constexpr std::array<HvResult, 11> table = {
      HvResult::NotInitialized, HvResult::AlreadyInitialized, HvResult::StoreError, HvResult::StoreError,
      HvResult::StoreError,     HvResult::IoError,            HvResult::RuntimeError, HvResult::IoError,
      HvResult::McpError,       HvResult::InvalidArgument,    HvResult::OtherError,
  };
  return table[static_cast<size_t>(kind)];
}

}  // namespace kivo
