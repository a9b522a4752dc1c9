/*
 * Keeps one process-wide set of store pointers, all null until set, and hands out copies.
 */
#include "Console/ConsoleStores.h"

namespace kivo::console {

namespace {
ConsoleStores& registered() {
  static ConsoleStores stores;
  return stores;
}
}  // namespace

void setConsoleStores(const ConsoleStores& stores) { registered() = stores; }
ConsoleStores consoleStores() { return registered(); }

}  // namespace kivo::console
