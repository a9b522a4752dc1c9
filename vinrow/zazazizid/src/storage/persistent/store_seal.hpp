#pragma once
// The seal of a checked data file: what lets an open skip the walk of every page.
//
// The open of a store reads every page of it before it serves (store_check.hpp), which costs in
// proportion to the store. A store that the last process to close it closed cleanly, and whose
// pages that close found whole, is still whole unless something other than this store changed the
// file since. So that close writes, beside the data file, the file's identity as the file system
// keeps it (device, inode, size, times of its last change) and a hash of its meta pages; an open
// that finds the log clean and the file still so can serve without the walk. Any write to the
// file through the file system (another program, a copy put in its place, a restored backup, a
// byte flipped by hand) moves its change time, which no program can set back, and a file put in
// its place is another inode: such a file is checked whole, as every file was.
//
// The change time moves by the kernel's coarse clock (a tick of a few milliseconds): a write within
// the tick of the close's last one would keep it. So the seal is written only once that clock has
// passed the file's change time, and not at all on a file system that keeps coarser times.
#include <filesystem>
#include <optional>

namespace zazazizid::storage::persistent::seal {

// Beside data.mdb; never copied with the store (a copy is checked at its first open).
inline constexpr const char* kSealName = "data.mdb.seal";

// Writes the seal of the data file in `dir` as it is now, once it is synced; answers whether it did.
// The caller has checked the file whole and holds the store alone, its environment closed.
bool write(const std::filesystem::path& dir);
// Whether the data file in `dir` is the one its seal describes, unchanged since.
bool holds(const std::filesystem::path& dir);
// Removes the seal (before a check whose outcome a seal must not outlive).
void remove(const std::filesystem::path& dir);

}  // namespace zazazizid::storage::persistent::seal
