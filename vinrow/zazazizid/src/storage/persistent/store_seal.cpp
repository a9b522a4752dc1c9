#include "store_seal.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "record_sums.hpp"
#include "store_check.hpp"

namespace zazazizid::storage::persistent::seal {

namespace {

constexpr char kMagic[8] = {'z', 'z', 's', 'e', 'a', 'l', '1', '\0'};
// The mark, the file's identity (7 numbers), the meta pages' hash, then a hash of all of it.
constexpr size_t kFields = 8, kBytes = sizeof kMagic + (kFields + 1) * sizeof(uint64_t);

struct Identity {
  uint64_t fields[kFields] = {};
  bool operator==(const Identity&) const = default;
};

// The identity of the open file `fd` and a hash of its two meta pages; none when it cannot be read.
std::optional<Identity> identity_of(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string first = read_at(fd, 0, 4096);
  const auto meta = meta_facts(first);
  if (!meta) return std::nullopt;
  const std::string metas = read_at(fd, 0, size_t{2} * meta->page_size);
  if (metas.size() != size_t{2} * meta->page_size) return std::nullopt;
  Identity id;
  const uint64_t fields[kFields] = {static_cast<uint64_t>(st.st_dev),          static_cast<uint64_t>(st.st_ino),
                                    static_cast<uint64_t>(st.st_size),         static_cast<uint64_t>(st.st_mtim.tv_sec),
                                    static_cast<uint64_t>(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ctim.tv_sec),
                                    static_cast<uint64_t>(st.st_ctim.tv_nsec), sums::of_record("meta pages", metas)};
  std::memcpy(id.fields, fields, sizeof fields);
  return id;
}

std::string encode(const Identity& id) {
  std::string out(kMagic, sizeof kMagic);
  out.append(reinterpret_cast<const char*>(id.fields), sizeof id.fields);
  const uint64_t check = sums::of_record("seal", out);
  out.append(reinterpret_cast<const char*>(&check), sizeof check);
  return out;
}

std::optional<Identity> decode(std::string_view bytes) {
  if (bytes.size() != kBytes || bytes.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic)) return std::nullopt;
  uint64_t check;
  std::memcpy(&check, bytes.data() + kBytes - sizeof check, sizeof check);
  if (check != sums::of_record("seal", bytes.substr(0, kBytes - sizeof check))) return std::nullopt;
  Identity id;
  std::memcpy(id.fields, bytes.data() + sizeof kMagic, sizeof id.fields);
  return id;
}

bool later(const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec; }

// Waits until a write to the file would move its change time past `changed` (a few milliseconds at
// the most); false when the clock does not get there.
bool past_changed(const timespec& changed) {
  for (int i = 0; i < 50; ++i) {
    timespec now;
    if (::clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return false;
    if (later(now, changed)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

bool write(const std::filesystem::path& dir) {
  // Its times too are made durable: a seal that a power cut could leave beside older times would
  // only cost a walk, but one beside times a power cut lost, over bytes that reached the disk,
  // could not be told from the file it describes.
  base::UniqueFd data{::open((dir / "data.mdb").c_str(), O_RDONLY | O_CLOEXEC)};
  if (data.get() < 0 || ::fsync(data.get()) != 0) return false;
  struct stat st;
  if (::fstat(data.get(), &st) != 0) return false;
  // A file system whose times are whole milliseconds or coarser: a write after the seal could
  // leave them as they are.
  if (st.st_ctim.tv_nsec % 1000000 == 0 && st.st_mtim.tv_nsec % 1000000 == 0) return false;
  if (!past_changed(st.st_ctim)) return false;
  const auto id = identity_of(data.get());
  if (!id) return false;
  // The new seal in a file of its own, renamed over the old: a crash leaves one or the other whole,
  // and a seal that never reached the disk only costs the next open its walk.
  const std::filesystem::path file = dir / kSealName, temp = dir / (std::string(kSealName) + ".new");
  base::UniqueFd out{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.get() < 0) return false;
  const std::string bytes = encode(*id);
  const bool written = ::pwrite(out.get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
  out.reset();
  if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool holds(const std::filesystem::path& dir) {
  base::UniqueFd in{::open((dir / kSealName).c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.get() < 0) return false;
  const auto sealed = decode(read_at(in.get(), 0, kBytes + 1));
  if (!sealed) return false;
  base::UniqueFd data{::open((dir / "data.mdb").c_str(), O_RDONLY | O_CLOEXEC)};
  if (data.get() < 0) return false;
  const auto now = identity_of(data.get());
  return now && *now == *sealed;
}

void remove(const std::filesystem::path& dir) {
  ::unlink((dir / kSealName).c_str());
  ::unlink((dir / (std::string(kSealName) + ".new")).c_str());
}

}  // namespace zazazizid::storage::persistent::seal
