/* Test support for the canvas's C functions: a fixture life graph standing in for the core's. */
#ifndef KIVO_GLUE_TESTING_H
#define KIVO_GLUE_TESTING_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Installs a fixture graph from JSON: {"nodes": [{"id", "kind" ("category", ...), "name", "color",
 * "phase"}], "edges": [{"kind" ("HAS", ...), "from_id", "to_id", "met", "weight"}], "pagerank":
 * {id: score}}. NULL removes it (the canvas then reports that the core is not initialised). False
 * on JSON it cannot read. */
bool glue_testing_set_lifemap_graph(const char* json);
/* Makes every later graph read fail with this text; NULL lets them succeed again. */
void glue_testing_fail_lifemap_reads(const char* error);
/* Makes every later graph read throw: a std::runtime_error with this text, or (non_standard) an
 * int; NULL lets them succeed again. */
void glue_testing_throw_in_lifemap_reads(const char* what, bool non_standard);

#ifdef __cplusplus
}
#endif

#endif
