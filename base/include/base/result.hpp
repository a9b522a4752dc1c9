#pragma once
// The error type of base's own fallible functions: a message-only failure that each component
// turns into its own error kind at its edge.
#include <expected>
#include <string>

namespace base {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace base
