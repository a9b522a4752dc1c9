/*
 * Passes callback registration and the freeing of result texts straight to the core's app bridge.
 */
#include "glue.h"

#include "core/app_bridge/bridge.hpp"

extern "C" {

void glue_register_app_bridge(GlueBridgeCallback callback) { kivo::app_bridge::register_app_bridge(callback); }

void glue_free_bridge_result(char* text) { kivo::app_bridge::free_bridge_result(text); }

}
