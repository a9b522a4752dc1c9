// The facade's shared entry points that its record readers pull in at link time. These tests build
// values from records alone and never call the core, so no core is linked: nothing here is called.
#include <cstdlib>

#include "glue.h"

extern "C" {
void glue_free_string(char* text) { std::free(text); }
void glue_free_bytes(uint8_t* bytes, size_t) { std::free(bytes); }
char* glue_get_last_error(void) { return nullptr; }
void glue_clear_last_error(void) {}
bool glue_is_initialized(void) { return false; }
}
