#pragma once
// What every C function of the bridge is built from, so the rules of glue.h hold in one place:
//
//   extern "C" char* glue_get_thing(const char* id) {
//     return glue::call("glue_get_thing", (char*)nullptr, [&]() -> char* {
//       auto id_text = glue::required_text(id, "id");
//       if (!id_text) return glue::fail((char*)nullptr, id_text.error());
//       auto core = glue::core();
//       if (!core) return glue::fail((char*)nullptr, "Kivo DB not initialized: " + core.error().to_string());
//       ...
//       return glue::json_text(value);
//     });
//   }
//
// `call` keeps exceptions from crossing: one escaping the body gives the failure value and
// "<function> failed: internal error: <what>" as the calling thread's last error. Work that must
// run on a core thread goes through `on_core_thread`, which hands the error (and any exception)
// back to the calling thread, where `call` and `fail` set the last error.
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/last_error.hpp"
#include "core/error.hpp"
#include "glue.h"

namespace kivo::halvory {
class Halvory;
}

namespace glue {

// "<function> failed: internal error: <what>" as the last error.
void set_internal_error(const char* function, std::string_view what) noexcept;

// Runs `body` and returns its value; an exception escaping it gives `failure` (with the internal
// error set). `R` is the C function's return type.
template <class R, class Body>
R call(const char* function, R failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    set_internal_error(function, e.what());
  } catch (...) {
    set_internal_error(function, "unknown exception");
  }
  return failure;
}

// The same for functions that return nothing.
template <class Body>
void call_void(const char* function, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    set_internal_error(function, e.what());
  } catch (...) {
    set_internal_error(function, "unknown exception");
  }
}

// Sets `text` as the last error and returns `value`: `return fail(HV_INVALID_ARGUMENT, "...")`.
template <class R>
R fail(R value, std::string text) {
  set_last_error(std::move(text));
  return value;
}

// The C code of a core error.
HvResult code_of(const kivo::HvError& error);
// Sets the error's display text, prefixed, and returns its code.
HvResult fail_with(const kivo::HvError& error, std::string_view prefix = {});

// ---- arguments ----

// A required text: "<name> is null" or "Invalid UTF-8 <name>" (the common wording).
std::expected<std::string_view, std::string> required_text(const char* text, std::string_view name);
// The text when present and UTF-8, else nothing (for arguments where both mean "absent").
std::optional<std::string_view> optional_text(const char* text);
// Present and UTF-8.
bool valid_text(const char* text);

// A JSON text read strictly (one value, nothing after it); the error is the reader's message
// ("expected value at line 1 column 1", "trailing characters at line 1 column 3").
std::expected<nlohmann::ordered_json, std::string> parse_json(std::string_view text);

// ---- results ----

// A malloc'ed copy, released with glue_free_string; throws std::bad_alloc when memory runs out.
char* c_string(std::string_view text);
// Compact JSON text of `value` as a C string; throws on a value that cannot be written.
char* json_text(const nlohmann::ordered_json& value);
char* json_text(const nlohmann::json& value);

// ---- the core ----

// The core object in the process-wide slot, or NotInitialized ("Halvory not initialized").
kivo::HvExpected<std::shared_ptr<kivo::halvory::Halvory>> core();

// The same object without a reference count: the slot is filled once and never emptied, so the
// pointer stays valid for the life of the process. Null before glue_init. For hot paths.
kivo::halvory::Halvory* core_ptr();

// How long a glue_ call waits for work on a core thread (default 60 s).
std::chrono::milliseconds core_wait_limit();
void set_core_wait_limit(std::chrono::milliseconds limit);

namespace detail {
// Runs `task` on the core's blocking pool (or a thread of the bridge's own without a core) and
// waits at most the limit; a task still running past it goes on alone. Runtime error
// "<function> timed out after <n> ms" on the limit, "... could not be queued" when refused.
kivo::HvExpected<void> run_on_core_thread(const char* function, std::function<void()> task);
}  // namespace detail

// Runs `work` on a core thread, waits for it (bounded), and returns its result to the calling
// thread; an exception thrown by `work` is thrown again here, so `call` reports it. The error is
// never written to the core thread's last error.
template <class Work>
auto on_core_thread(const char* function, Work work) -> std::invoke_result_t<Work> {
  using Result = std::invoke_result_t<Work>;
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
  };
  auto slot = std::make_shared<Slot>();
  auto ran = detail::run_on_core_thread(function, [slot, work = std::move(work)]() mutable {
    try {
      slot->result.emplace(work());
    } catch (...) {
      slot->error = std::current_exception();
    }
  });
  if (!ran) return std::unexpected(ran.error());
  if (slot->error) std::rethrow_exception(slot->error);
  return std::move(*slot->result);
}

}  // namespace glue
