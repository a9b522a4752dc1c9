#pragma once
// The life graph of the core for the C functions: taken under its lock for the read or write alone,
// so events fire (and callbacks run) after it is released.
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

// The graph's error as the core reports it ("Vinrow error: <display>").
inline kivo::HvError graph_error(const vinrow::VinrowError& e) { return kivo::HvError::graph(e.display()); }

}  // namespace glue
