/*
 * Returns unused heap memory to the system, keeping no extra padding.
 */
#include "base/memory.hpp"

#include <malloc.h>

namespace base {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace base
