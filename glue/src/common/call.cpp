/*
 * Turns C arguments into checked views, values into malloc'ed C strings, and core errors into
 * codes plus the calling thread's last error. Work that has to leave the calling thread goes to
 * the core's blocking pool or, failing that, to a pool kept here, while the caller waits on a
 * one-shot channel up to a shared limit. The asserts at the end tie the C codes to the core's,
 * which is what lets code_of convert with a plain cast.
 */
#include "common/call.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fmt/core.h>
#include <new>
#include <nlohmann/json.hpp>

#include "base/blocking_pool.hpp"
#include "base/channel.hpp"
#include "base/json_reader.hpp"
#include "base/text.hpp"
#include "core/halvory/halvory.hpp"

namespace glue {

namespace {
// In milliseconds, and atomic because any thread may change it; a wait already begun keeps the
// limit it read.
std::atomic<int64_t> g_core_wait_ms{60000};

// Threads for core work before the core exists or after its pool refused a task. Never destroyed:
// a task that outlives its caller's wait must not hold up the process's exit.
base::BlockingPool& own_threads() {
  static auto* pool = new base::BlockingPool(base::BlockingPoolOptions{.max_threads = 64});
  return *pool;
}
}  // namespace

void set_internal_error(const char* function, std::string_view what) noexcept {
  // Formatting and storing the text both allocate, and a throw leaving this noexcept function
  // would end the process.
  try {
    set_last_error(fmt::format("{} failed: internal error: {}", function, what));
  } catch (...) {
    // Out of memory while reporting: the failure value alone has to do.
  }
}

HvResult code_of(const kivo::HvError& error) { return static_cast<HvResult>(kivo::hv_result_of(error.kind())); }

HvResult fail_with(const kivo::HvError& error, std::string_view prefix) {
  set_last_error(std::string(prefix) + error.to_string());
  return code_of(error);
}

// The view borrows the caller's buffer, so work that may run on after a timeout needs its own
// copy. An empty text passes.
std::expected<std::string_view, std::string> required_text(const char* text, std::string_view name) {
  if (!text) return std::unexpected(std::string(name) + " is null");
  std::string_view view(text);
  if (!base::is_valid_utf8(view)) return std::unexpected("Invalid UTF-8 " + std::string(name));
  return view;
}

std::optional<std::string_view> optional_text(const char* text) {
  if (!text) return std::nullopt;
  std::string_view view(text);
  if (!base::is_valid_utf8(view)) return std::nullopt;
  return view;
}

bool valid_text(const char* text) { return optional_text(text).has_value(); }

std::expected<nlohmann::ordered_json, std::string> parse_json(std::string_view text) {
  auto doc = base::json::parse(text);
  if (!doc) return std::unexpected(doc.error().to_string());
  if (doc->trailing) return std::unexpected(doc->trailing->to_string());
  return base::json::to_value(doc->root);
}

// Room for size + 1 bytes, since a view need not end in a NUL; an empty text still gives a
// one-byte allocation to free.
char* c_string(std::string_view text) {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

char* json_text(const nlohmann::ordered_json& value) { return c_string(value.dump()); }
char* json_text(const nlohmann::json& value) { return c_string(value.dump()); }

kivo::halvory::Halvory* core_ptr() {
  static std::atomic<kivo::halvory::Halvory*> cached{nullptr};
  if (auto* h = cached.load(std::memory_order_acquire)) return h;
  auto instance = kivo::halvory::Halvory::instance();
  // Only a found core is cached, so a call made before the start does not pin null. Threads racing
  // here store the same pointer.
  if (instance) cached.store(instance.get(), std::memory_order_release);
  return instance.get();
}

kivo::HvExpected<std::shared_ptr<kivo::halvory::Halvory>> core() {
  auto instance = kivo::halvory::Halvory::instance();
  if (!instance) return kivo::hv_fail(kivo::HvError::not_initialized());
  return instance;
}

std::chrono::milliseconds core_wait_limit() { return std::chrono::milliseconds(g_core_wait_ms.load()); }
void set_core_wait_limit(std::chrono::milliseconds limit) { g_core_wait_ms.store(limit.count()); }

namespace detail {

kivo::HvExpected<void> run_on_core_thread(const char* function, std::function<void()> task) {
  auto [sender, receiver] = base::make_oneshot<bool>();
  // The shared_ptr makes the job copyable, as the sender itself was moved in. It is submitted
  // without a move, so it is still whole for the second try when the core's pool refuses it.
  auto job = [task = std::move(task), sender = std::make_shared<base::OneShotSender<bool>>(std::move(sender))]() {
    task();
    sender->send(true);
  };
  bool queued = false;
  if (auto instance = kivo::halvory::Halvory::instance(); instance && instance->blocking_pool())
    queued = instance->blocking_pool()->submit(job);
  // No core, a core without a pool and a refused task all end up here.
  if (!queued) queued = own_threads().submit(job);
  if (!queued) return kivo::hv_fail(kivo::HvError::runtime(fmt::format("{} could not be queued", function)));
  const auto limit = core_wait_limit();
  // The limit counts from queueing, not from the task's first step: with 60000 ms, a job that sits
  // 50 s in the queue has 10 s left to run. A timeout cancels nothing, so the task must own
  // whatever it touches, as on_core_thread does with its shared slot.
  auto got = receiver.recv(limit);
  if (got) return {};
  if (got.error() == base::RecvError::Timeout)
    return kivo::hv_fail(kivo::HvError::runtime(fmt::format("{} timed out after {} ms", function, limit.count())));
  return kivo::hv_fail(kivo::HvError::runtime(fmt::format("{} ended without an answer", function)));
}

}  // namespace detail

}  // namespace glue

// The C codes are the core's codes.
static_assert(HV_SUCCESS == static_cast<int32_t>(kivo::HvResult::Success));
static_assert(HV_NOT_INITIALIZED == static_cast<int32_t>(kivo::HvResult::NotInitialized));
static_assert(HV_ALREADY_INITIALIZED == static_cast<int32_t>(kivo::HvResult::AlreadyInitialized));
static_assert(HV_STORE_ERROR == static_cast<int32_t>(kivo::HvResult::StoreError));
static_assert(HV_IO_ERROR == static_cast<int32_t>(kivo::HvResult::IoError));
static_assert(HV_RUNTIME_ERROR == static_cast<int32_t>(kivo::HvResult::RuntimeError));
static_assert(HV_INVALID_ARGUMENT == static_cast<int32_t>(kivo::HvResult::InvalidArgument));
static_assert(HV_MCP_ERROR == static_cast<int32_t>(kivo::HvResult::McpError));
static_assert(HV_OTHER_ERROR == static_cast<int32_t>(kivo::HvResult::OtherError));
static_assert(std::is_same_v<HvResult, std::underlying_type_t<kivo::HvResult>>);
