#pragma once
// The calling thread's last error, read back through glue_get_last_error.
#include <string>

namespace glue {
void set_last_error(std::string text);
}
