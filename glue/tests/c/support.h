/* Support for the C programs that drive glue.h: checks, the last error, temporary data roots and
 * the scenario runner (one scenario per process, named by the program's first argument). */
#ifndef KIVO_GLUE_C_TEST_SUPPORT_H
#define KIVO_GLUE_C_TEST_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include "glue.h"

extern int glue_test_failures;

void glue_test_fail_at(const char* file, int line, const char* what);

#define CHECK(cond)                                       \
  do {                                                    \
    if (!(cond)) glue_test_fail_at(__FILE__, __LINE__, #cond); \
  } while (0)

/* The calling thread's last error equals `want` (NULL: none is set). */
void glue_test_expect_error(const char* want, const char* file, int line);
#define EXPECT_ERROR(want) glue_test_expect_error(want, __FILE__, __LINE__)
/* The last error begins with `prefix`. */
void glue_test_expect_error_prefix(const char* prefix, const char* file, int line);
#define EXPECT_ERROR_PREFIX(prefix) glue_test_expect_error_prefix(prefix, __FILE__, __LINE__)

/* Checks that `text` (a string the core returned, or NULL) contains `needle`, then frees it. */
void glue_test_expect_contains(char* text, const char* needle, const char* file, int line);
#define EXPECT_CONTAINS(text, needle) glue_test_expect_contains(text, needle, __FILE__, __LINE__)
/* Checks that `text` equals `want` exactly, then frees it. */
void glue_test_expect_text(char* text, const char* want, const char* file, int line);
#define EXPECT_TEXT(text, want) glue_test_expect_text(text, want, __FILE__, __LINE__)

/* A new empty folder under the system's temporary folder, kept for the process; the scenario's
 * environment (HOME, XDG_CACHE_HOME, an unreachable MCP registry, secrets in memory) points into
 * it. Returns "<folder>/data", the data root to pass to glue_init. */
const char* glue_test_make_root(void);
/* The data root glue_test_make_root returned last. */
const char* glue_test_root_data(void);
/* The program's path, to start another scenario as a child process. */
const char* glue_test_program(void);
/* Runs `scenario` of this program with `arg` as its second argument; its exit status (0 passed). */
int glue_test_run_child(const char* scenario, const char* arg);
/* The second command-line argument, or NULL. */
const char* glue_test_argument(void);

/* One HTTP request to 127.0.0.1 with libcurl: the response body (malloc'ed, release with free) or
 * NULL when the exchange failed; *status gets the HTTP status. auth: a bearer token or NULL. */
char* glue_test_http(const char* method, const char* url, const char* auth, const char* json_body, long* status);
/* A tools/call of a workspace tool on the core's /kivo/mcp: the response body (free it). */
char* glue_test_mcp_tool(uint16_t port, const char* tool, const char* arguments_json);
/* A port that was free a moment ago. */
uint16_t glue_test_free_port(void);
/* The whole file as a string (free it), or NULL. */
char* glue_test_read_file(const char* path);

/* The source tree and the build folder. They are defined in a small file the build generates, so
 * that no other object of these programs depends on where the tree is checked out. */
extern const char glue_test_source_dir[];
extern const char glue_test_binary_dir[];
/* "<base>/<rel>" written to out (size bytes, cut to fit); returns out. */
const char* glue_test_path(char* out, size_t size, const char* base, const char* rel);

typedef struct {
  const char* name;
  void (*run)(void);
} GlueScenario;

/* Runs the scenario named by argv[1]: 0 when it passed, 1 when a check failed, 2 when unknown. */
int glue_test_main(int argc, char** argv, const GlueScenario* scenarios, size_t count);

#endif
