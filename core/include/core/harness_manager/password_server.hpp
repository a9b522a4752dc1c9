#pragma once
// OpenCode's server as Kivo judges it before using it: one that answers without its password lets
// every user of this machine in, so it is not the server Kivo starts or tells the user to start.
#include <cstdint>
#include <string>

namespace kivo::harness_manager {

// Why an OpenCode server at `host`:`port` that answered a request without credentials is not used
// and what the user can do: start it with OPENCODE_SERVER_PASSWORD, or (when the record has a
// launch command, `launchable`) stop it so that Kivo starts its own.
std::string open_password_server_text(const std::string& host, int32_t port, bool launchable);

}  // namespace kivo::harness_manager
