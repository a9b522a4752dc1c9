#pragma once
// Handing freed heap memory back to the system. The allocator keeps what a large piece of work
// freed (its arenas grow, one per thread that allocated) and reuses it, so a process that once
// built large transient structures stays that large; this returns the free pages of every arena.

namespace base {

// Returns the heap's free pages to the system; what is in use stays. Costs a walk of the free
// lists: for after work that built and dropped large structures, not after every small call.
void release_free_memory();

}  // namespace base
