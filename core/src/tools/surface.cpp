/*
 * Runs tool calls on a blocking pool and hands each result to the caller's callback. Tasks share
 * one read-only context and a stop token, and hold no pointer to the surface, so they may outlive
 * it; its destructor requests a stop without waiting for them.
 */
#include "core/tools/surface.hpp"

#include <fmt/core.h>

#include "base/blocking_pool.hpp"
#include "base/log.hpp"

namespace kivo::tools {

std::shared_ptr<KivoToolSurface> KivoToolSurface::create(ToolboxContext context, std::shared_ptr<base::BlockingPool> pool) {
  return std::make_shared<KivoToolSurface>(std::move(context), std::move(pool));
}

KivoToolSurface::KivoToolSurface(ToolboxContext context, std::shared_ptr<base::BlockingPool> pool)
    : pool_(std::move(pool)), tools_(tools::all_tools()) {
  // Done while the context is still mutable; from the next line on it is shared as const between
  // tasks.
  context.resolve_zone();
  context_ = std::make_shared<const ToolboxContext>(std::move(context));
}

KivoToolSurface::~KivoToolSurface() { stop_.request_stop(); }

void KivoToolSurface::handle_tool_call(ToolCallRequest request, std::optional<std::string> agent_id,
                                       std::optional<std::string> participant_id, ToolCallDone done) {
  // Shared because the task is moved into submit(): if the pool refuses it, the callback is still
  // needed here to answer.
  auto shared_done = std::make_shared<ToolCallDone>(std::move(done));
  auto task = [context = context_, stop = stop_, request = std::move(request), agent_id = std::move(agent_id),
               participant_id = std::move(participant_id), shared_done]() mutable {
    ToolCallResult result;
    try {
      result = tools::handle_tool_call(agent_id, participant_id, *context, std::move(request), stop.get_token());
    } catch (const std::exception& e) {
      // A handler that throws leaves the graph lock poisoned (its guard saw the exception); the
      // caller still gets an answer.
      base::log::error("kivo::tools", "Tool call failed: {}", e.what());
      result = ToolCallResult::error(fmt::format("Internal error: {}", e.what()));
    }
    (*shared_done)(std::move(result));
  };
  // A false return is taken to mean the task will not run, so this is the only answer then.
  if (!pool_->submit(std::move(task))) (*shared_done)(ToolCallResult::error("Workspace tools are shutting down"));
}

}  // namespace kivo::tools
