#pragma once
// How the canvas reaches the life graph: the core object installs a provider when it starts and
// removes it when it stops. A handle holds the graph's lock while it lives, so the canvas keeps it
// only for its reads.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "skiv/lifemap/canvas.hpp"

namespace vinrow {
class SharedGraph;
}

namespace glue::lifemap {

class GraphHandle {
 public:
  virtual ~GraphHandle() = default;
  virtual skiv::lifemap::GraphSource& source() = 0;
};

// Returns the locked graph, or the core's error text ("Database lock poisoned", ...).
using GraphProvider = std::function<std::expected<std::unique_ptr<GraphHandle>, std::string>()>;

// Without a provider the canvas reports "Halvory not initialized".
void set_graph_provider(GraphProvider provider);

// The provider over the core's life graph; once the graph is gone it answers "Halvory not
// initialized", and a poisoned lock "Database lock poisoned".
GraphProvider life_graph_provider(std::weak_ptr<vinrow::SharedGraph> graph);

}  // namespace glue::lifemap
