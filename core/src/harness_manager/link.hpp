#pragma once
#include <memory>

#include "ws_client.hpp"

namespace kivo::harness_manager {

// The socket of a Connected record: its sends, its reader and its close.
class Link {
 public:
  explicit Link(std::shared_ptr<ws::Client> c) : client(std::move(c)) {}
  std::shared_ptr<ws::Client> client;
};

}  // namespace kivo::harness_manager
