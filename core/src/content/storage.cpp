#include "core/content/storage.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/ids.hpp"
#include "base/text.hpp"

namespace kivo::content {

namespace fs = std::filesystem;

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_ext_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

// Lower-cases an extension. Only a result of [a-z0-9] can name an object, and the one character
// outside ASCII whose lower case lies inside it is the Kelvin sign (U+212A, lower-cased to "k");
// everything else outside ASCII is kept as it is and later refused as an extension.
std::string lower_extension(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The extension of a file name as text after its last "."; none when there is no "." or the only
// one starts the name; "" for a name ending in ".".
std::optional<std::string_view> raw_extension(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view last_component(std::string_view name) {
  const auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

ContentResult<void> ensure_dir(const fs::path& dir) {
  std::error_code ec;
  base::create_private_directories(dir, ec);
  if (ec) return std::unexpected(ContentError::io_errno(ec.value()));
  return {};
}

ContentResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ContentError::io_errno(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A temporary file in the content directory. Its name starts with "." and is never a valid object
// name, so listings skip it; it is removed unless it was placed.
class TempObject {
 public:
  static ContentResult<TempObject> create(const fs::path& dir) {
    TempObject t;
    for (int attempt = 0; attempt < 8; ++attempt) {
      t.path_ = dir / fmt::format(".tmp-{}", base::to_hex(base::random_bytes(8)));
      t.fd_.reset(::open(t.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (t.fd_.get() >= 0) return t;
      if (errno != EEXIST) break;
    }
    t.path_.clear();
    return std::unexpected(ContentError::io_errno(errno));
  }
  TempObject() = default;
  TempObject(TempObject&& o) noexcept : path_(std::move(o.path_)), fd_(std::move(o.fd_)) { o.path_.clear(); }
  TempObject& operator=(TempObject&&) = delete;
  ~TempObject() {
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_.get(); }

  // Syncs the bytes and gives the file its final name, unless an entry of that name already exists
  // (then the existing object stays and this copy is dropped).
  ContentResult<void> place(const fs::path& target) {
    if (::fsync(fd_.get()) != 0) return std::unexpected(ContentError::io_errno(errno));
    fd_.reset();
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      path_.clear();
    } else if (errno == EEXIST) {
      // Another writer stored the same object first.
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
      // A file system without RENAME_NOREPLACE: a hard link is just as exclusive.
      if (::link(path_.c_str(), target.c_str()) != 0 && errno != EEXIST)
        return std::unexpected(ContentError::io_errno(errno));
    } else {
      return std::unexpected(ContentError::io_errno(errno));
    }
    (void)base::sync_directory(target.parent_path());
    return {};
  }

 private:
  fs::path path_;
  base::UniqueFd fd_;
};

bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

ContentRef make_ref(const fs::path& root, std::string hash, std::string_view extension, uint64_t size) {
  ContentRef r;
  const std::string name = fmt::format("{}.{}", hash, extension);
  r.uri = std::string(kContentUriPrefix) + name;
  r.path = storage::content_dir(root) / name;
  r.hash = std::move(hash);
  r.extension = std::string(extension);
  r.size = size;
  return r;
}

}  // namespace

bool is_valid_extension(std::string_view ext) {
  if (ext.empty() || ext.size() > 10) return false;
  for (char c : ext)
    if (!is_ext_char(c)) return false;
  return true;
}

bool is_valid_object_name(std::string_view name) {
  if (name.size() < 66 || name[64] != '.') return false;
  for (size_t i = 0; i < 64; ++i)
    if (!is_lower_hex(name[i])) return false;
  return is_valid_extension(name.substr(65));
}

std::optional<std::string_view> object_name_of(std::string_view reference) {
  std::string_view name = reference;
  if (name.starts_with(kContentUriPrefix)) name.remove_prefix(kContentUriPrefix.size());
  if (!is_valid_object_name(name)) return std::nullopt;
  return name;
}

ContentResult<ContentRef> store_from_path(const fs::path& root, const fs::path& file) {
  std::string extension = "bin";
  if (auto ext = storage::extract_extension(file); ext && is_valid_extension(*ext)) extension = *ext;

  // Opened without waiting (a FIFO would block the open until a writer comes) and refused unless
  // it is a regular file: a FIFO or a device could keep the read going for ever.
  base::UniqueFd src(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (src.get() < 0) return std::unexpected(ContentError::io_errno(errno));
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) return std::unexpected(ContentError::io_errno(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ContentError::io("not a regular file: " + file.string()));
  // Reads of a regular file never wait; the flag only mattered for the open.
  if (const int flags = ::fcntl(src.get(), F_GETFL); flags >= 0) ::fcntl(src.get(), F_SETFL, flags & ~O_NONBLOCK);

  const fs::path dir = storage::content_dir(root);
  if (auto r = ensure_dir(dir); !r) return std::unexpected(r.error());
  auto tmp = TempObject::create(dir);
  if (!tmp) return std::unexpected(tmp.error());

  base::Sha256 hasher;
  uint64_t total = 0;
  std::string buf(1 << 20, '\0');
  for (;;) {
    const ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ContentError::io_errno(errno));
    }
    if (n == 0) break;
    const std::string_view chunk(buf.data(), static_cast<size_t>(n));
    hasher.update(chunk);
    if (auto r = write_all(tmp->fd(), chunk); !r) return std::unexpected(r.error());
    total += static_cast<uint64_t>(n);
  }
  ContentRef ref = make_ref(root, hasher.finish_hex(), extension, total);
  if (!entry_exists(ref.path)) {
    if (auto r = tmp->place(ref.path); !r) return std::unexpected(r.error());
  }
  return ref;
}

namespace storage {

fs::path content_dir(const fs::path& root) { return root / "content"; }

std::string compute_hash(std::string_view bytes) { return base::sha256_hex(bytes); }

ContentResult<ContentRef> store_bytes(const fs::path& root, std::string_view bytes, std::string_view extension) {
  if (!is_valid_extension(extension)) return std::unexpected(ContentError::invalid_extension(std::string(extension)));
  ContentRef ref = make_ref(root, compute_hash(bytes), extension, bytes.size());
  const fs::path dir = content_dir(root);
  if (auto r = ensure_dir(dir); !r) return std::unexpected(r.error());
  // Objects are written once: whatever already has the name stays.
  if (entry_exists(ref.path)) return ref;
  auto tmp = TempObject::create(dir);
  if (!tmp) return std::unexpected(tmp.error());
  if (auto r = write_all(tmp->fd(), bytes); !r) return std::unexpected(r.error());
  if (auto r = tmp->place(ref.path); !r) return std::unexpected(r.error());
  return ref;
}

std::optional<std::string> extract_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto ext = raw_extension(name);
  if (!ext || !base::is_valid_utf8(*ext)) return std::nullopt;
  return lower_extension(*ext);
}

std::string attachment_extension(const std::optional<std::string>& file_name, const std::optional<std::string>& mime_type) {
  if (file_name) {
    const auto ext = raw_extension(last_component(*file_name));
    if (ext && base::is_valid_utf8(*ext)) {
      std::string lowered = lower_extension(*ext);
      // An extension that cannot name an object falls back to the MIME type, like no extension.
      if (is_valid_extension(lowered)) return lowered;
    }
  }
  if (mime_type) {
    std::string_view essence = *mime_type;
    if (const auto semi = essence.find(';'); semi != std::string_view::npos) essence = essence.substr(0, semi);
    const std::string normalised = base::ascii_lower(base::trim_ascii(essence));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> table = {{
        {"image/png", "png"},
        {"image/jpeg", "jpg"},
        {"image/gif", "gif"},
        {"image/webp", "webp"},
        {"image/svg+xml", "svg"},
        {"application/pdf", "pdf"},
        {"text/plain", "txt"},
        {"text/markdown", "md"},
        {"application/json", "json"},
    }};
    for (const auto& [type, ext] : table)
      if (normalised == type) return std::string(ext);
    const auto slash = normalised.find('/');
    if (slash == std::string::npos) return "bin";
    std::string_view subtype = std::string_view(normalised).substr(slash + 1);
    if (const auto next = subtype.find('/'); next != std::string_view::npos) subtype = subtype.substr(0, next);
    subtype = base::trim_ascii(subtype);
    if (subtype.empty()) return "bin";
    if (subtype == "jpeg") return "jpg";
    if (subtype == "svg+xml") return "svg";
    if (const auto plus = subtype.find('+'); plus != std::string_view::npos) subtype = subtype.substr(0, plus);
    if (!is_valid_extension(subtype)) return "bin";
    return std::string(subtype);
  }
  return "bin";
}

std::string attachment_reference(std::string_view hash, const std::optional<std::string>& file_name,
                                 const std::optional<std::string>& mime_type) {
  return fmt::format("{}.{}", hash, attachment_extension(file_name, mime_type));
}

ContentResult<std::string> store_attachment_bytes(const fs::path& root, std::string_view bytes,
                                                  const std::optional<std::string>& file_name,
                                                  const std::optional<std::string>& mime_type) {
  auto r = store_bytes(root, bytes, attachment_extension(file_name, mime_type));
  if (!r) return std::unexpected(r.error());
  return std::move(r->hash);
}

ContentResult<fs::path> get_path(const fs::path& root, std::string_view reference) {
  const auto name = object_name_of(reference);
  if (!name) return std::unexpected(ContentError::invalid_reference(std::string(reference)));
  fs::path p = content_dir(root) / std::string(*name);
  if (!entry_exists(p)) return std::unexpected(ContentError::content_not_found(std::string(reference)));
  return p;
}

bool exists(const fs::path& root, std::string_view reference) {
  const auto name = object_name_of(reference);
  return name && entry_exists(content_dir(root) / std::string(*name));
}

ContentResult<std::string> read(const fs::path& root, std::string_view reference) {
  auto p = get_path(root, reference);
  if (!p) return std::unexpected(p.error());
  auto bytes = base::read_file(*p);
  if (!bytes) return std::unexpected(ContentError::io(bytes.error().message));
  return std::move(*bytes);
}

ContentResult<uint64_t> size(const fs::path& root, std::string_view reference) {
  auto p = get_path(root, reference);
  if (!p) return std::unexpected(p.error());
  struct stat st;
  if (::stat(p->c_str(), &st) != 0) return std::unexpected(ContentError::io_errno(errno));
  return static_cast<uint64_t>(st.st_size);
}

ContentResult<void> remove(const fs::path& root, std::string_view reference) {
  auto p = get_path(root, reference);
  if (!p) return std::unexpected(p.error());
  if (::unlink(p->c_str()) != 0) return std::unexpected(ContentError::io_errno(errno));
  return {};
}

ContentResult<std::vector<std::string>> list(const fs::path& root) {
  const fs::path dir = content_dir(root);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(ContentError::io_errno(errno));
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (e == nullptr) {
      const int err = errno;
      ::closedir(d);
      if (err != 0) return std::unexpected(ContentError::io_errno(err));
      break;
    }
    const std::string_view name(e->d_name);
    if (is_valid_object_name(name)) out.push_back(std::string(kContentUriPrefix) + std::string(name));
  }
  return out;
}

}  // namespace storage
}  // namespace kivo::content
