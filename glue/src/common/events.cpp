// The event slot and the local MCP server.
#include <type_traits>

#include "common/call.hpp"
#include "core/events/events.hpp"
#include "core/halvory/halvory.hpp"
#include "core/mcp_client/runtime.hpp"

// The callback is handed on without a cast, so both names must mean the same type.
static_assert(std::is_same_v<GlueEventCallback, kivo::events::callback::EventCallback>);

extern "C" {

HvResult glue_register_event_callback(GlueEventCallback callback) {
  // The braces fix the return type that call deduces from the failure value, and the body returns
  // the same type.
  return glue::call("glue_register_event_callback", HvResult{HV_OTHER_ERROR}, [&] {
    kivo::events::callback::register_callback(callback);
    return HvResult{HV_SUCCESS};
  });
}

HvResult glue_unregister_event_callback(void) {
  return glue::call("glue_unregister_event_callback", HvResult{HV_OTHER_ERROR}, [] {
    kivo::events::callback::unregister_callback();
    return HvResult{HV_SUCCESS};
  });
}

bool glue_has_event_callback(void) {
  return glue::call("glue_has_event_callback", false, [] { return kivo::events::callback::has_callback(); });
}

HvResult glue_start_mcp_server(uint16_t port) {
  return glue::call("glue_start_mcp_server", HvResult{HV_OTHER_ERROR}, [&] {
    auto core = glue::core();
    // Without a core only the code goes back and the last error stays as it was; a failed start
    // below sets it through fail_with.
    if (!core) return glue::code_of(core.error());
    auto started = (*core)->start_mcp_server(port);
    // The cause in words, for the application to show: the core goes on trying meanwhile.
    return started ? HvResult{HV_SUCCESS} : glue::fail_with(started.error());
  });
}

HvResult glue_stop_mcp_server(void) {
  return glue::call("glue_stop_mcp_server", HvResult{HV_OTHER_ERROR}, [] {
    auto core = glue::core();
    if (!core) return glue::code_of(core.error());
    // Client connections are closed before the server stops. The runtime may be null, and then
    // only the server is stopped.
    if ((*core)->mcp_client_runtime()) (*core)->mcp_client_runtime()->disconnect_all();
    (*core)->stop_mcp_server();
    return HvResult{HV_SUCCESS};
  });
}

uint16_t glue_get_mcp_port(void) {
  // 0 comes back both without a core and after an exception, but only the exception sets the last
  // error.
  return glue::call("glue_get_mcp_port", uint16_t{0}, []() -> uint16_t {
    auto instance = kivo::halvory::Halvory::instance();
    return instance ? instance->get_mcp_port() : 0;
  });
}

}  // extern "C"
