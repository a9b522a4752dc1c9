/*
 * Maps receive and send error codes to fixed message texts; the returned pointers are string
 * literals, so callers must not free them.
 */
#include "base/channel.hpp"

namespace base {

const char* to_string(RecvError e) {
  switch (e) {
    case RecvError::Closed: return "Channel closed";
    case RecvError::Timeout: return "Timed out";
    case RecvError::Stopped: return "Stopped";
  }
  return "";
}

const char* to_string(SendError e) {
  switch (e) {
    case SendError::Closed: return "Channel closed";
    case SendError::Timeout: return "Timed out";
    case SendError::Stopped: return "Stopped";
  }
  return "";
}

}  // namespace base
