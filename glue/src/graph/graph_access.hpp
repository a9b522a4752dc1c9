#pragma once
// The life graph of the core for the C functions: taken under its lock for the read or write alone,
// so events fire (and callbacks run) after it is released.
#include <expected>
#include <string>
#include <type_traits>

#include "common/call.hpp"
#include "core/halvory/halvory.hpp"
#include "vinrow/error.hpp"
#include "vinrow/shared_graph.hpp"

namespace glue {

// Runs f(vinrow::Graph&) with the graph lock held and returns what it returns; NotInitialized
// without a core, LockPoisoned ("Database lock poisoned") when an earlier holder failed.
template <class F>
auto with_graph(F&& f) -> kivo::HvExpected<std::invoke_result_t<F, vinrow::Graph&>> {
  auto* core = glue::core_ptr();
  if (!core) return kivo::hv_fail(kivo::HvError::not_initialized());
  auto guard = core->graph()->lock();
  if (!guard) return kivo::hv_fail(kivo::HvError::lock_poisoned());
  return std::forward<F>(f)(**guard);
}

// A read of the graph: its value, or "<function> failed: <why>" with the core's error (no core, a
// poisoned lock) or the graph's.
template <class F>
auto read_graph(const char* function, F&& f)
    -> std::expected<typename std::invoke_result_t<F, vinrow::Graph&>::value_type, std::string> {
  auto read = with_graph(std::forward<F>(f));
  if (!read) return std::unexpected(std::string(function) + " failed: " + read.error().to_string());
  if (!*read) return std::unexpected(std::string(function) + " failed: " + read->error().display());
  return std::move(**read);
}

// The graph's error as the core reports it ("Vinrow error: <display>").
inline kivo::HvError graph_error(const vinrow::VinrowError& e) { return kivo::HvError::graph(e.display()); }

// A change of the graph: its value, or the core's error (the graph's as a Graph error), for a
// status code.
template <class F>
auto change_graph(F&& f) -> kivo::HvExpected<typename std::invoke_result_t<F, vinrow::Graph&>::value_type> {
  auto done = with_graph(std::forward<F>(f));
  if (!done) return std::unexpected(done.error());
  if (!*done) return std::unexpected(graph_error(done->error()));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F, vinrow::Graph&>::value_type>) return {};
  else return std::move(**done);
}

}  // namespace glue
