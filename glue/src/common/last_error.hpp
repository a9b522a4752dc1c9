#pragma once
// The calling thread's last error, read back through glue_get_last_error. Only the thread that
// made a glue_ call writes it; work done on the core's threads returns its error to that thread.
#include <string>

namespace glue {
void set_last_error(std::string text);
void clear_last_error();
}
