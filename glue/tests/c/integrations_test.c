/* Integrations through glue.h as the application drives them: adding with each refusal, listing,
 * states, deleting, and the live MCP clients over the reference server (stdio). One scenario per
 * process. */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "support.h"

/* The reference MCP server's entry script, installed by scripts/test-deps.sh. */
static const char* everything(void) {
  /* The buffer is static and starts zeroed, so the first call builds the path and later calls
     return the same pointer, which stays valid for the whole process. */
  static char path[1024];
  if (!path[0]) {
    glue_test_path(path, sizeof path, glue_test_source_dir,
                   "testing/npm/node_modules/@modelcontextprotocol/server-everything/dist/index.js");
  }
  return path;
}

/* The text value of "key" in a JSON object text (the first occurrence), copied into out. */
static void field(const char* json, const char* key, char* out, size_t size) {
  char pattern[64];
  const char* at;
  size_t n = 0;
  /* The pattern takes in the value's opening quote, so a text value matches and a null or a number
     does not: for "id" it is "id":" with no space after the colon. */
  snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  /* Terminated before the search, so NULL json or a missing key leaves an empty string instead of
     old bytes. */
  out[0] = '\0';
  if (!json || !(at = strstr(json, pattern))) return;
  at += strlen(pattern);
  /* The copy ends at the first quote and undoes no escapes, which is enough for ids. Longer values
     are cut: with size 64 at most 63 characters are copied, leaving room for the terminator. */
  while (at[n] && at[n] != '"' && n + 1 < size) {
    out[n] = at[n];
    ++n;
  }
  out[n] = '\0';
}

/* A command's answer: NULL (success) when want is NULL, else exactly the text want (freed). */
static void expect_command(char* got, const char* want, int line) {
  if (!want) {
    if (got) fprintf(stderr, "line %d: command failed: %s\n", line, got);
    CHECK(got == NULL);
    glue_free_string(got);
    return;
  }
  glue_test_expect_text(got, want, __FILE__, line);
}
/* A macro, so that __LINE__ is the line of the scenario's call and not one inside expect_command. */
#define EXPECT_COMMAND(got, want) expect_command(got, want, __LINE__)

static void init_core(void) { CHECK(glue_init(glue_test_make_root()) == HV_SUCCESS); }

/* The spaces around the slug are deliberate: the row must come back with "echo", and adding the
   same text again must collide on that trimmed form. */
static const char* const kStdio =
    "{\"name\":\"Echo\",\"slug\":\"  echo  \",\"transport\":\"stdio\",\"transport_config\":{\"command\":\"node\","
    "\"args\":[\"x.js\"],\"env\":{\"LEVEL\":\"3\"}},\"auth_type\":\"none\"}";

/* The steps build on each other: the refusals run on an empty table, then the echo row (id) is
   listed, marked and deleted, while the box row (http_id) stays to show that the deletion spares
   it and to be refused by the OAuth call. */
static void integrations(void) {
  /* A NULL error means that just the start of the message is compared, taken from prefixes at the
     same index; the other rows must match in full. */
  static const struct {
    const char* config;
    const char* error;
  } refusals[] = {
      {NULL, "config_json is null"},
      {"\xff", "Invalid UTF-8 config_json"},
      {"{", NULL},
      {"{\"name\":\"A\",\"slug\":\"a\",\"transport\":\"stdio\",\"transport_config\":{\"command\":1},\"auth_type\":\"none\"}", NULL},
      {"{\"name\":\"A\",\"slug\":\"a\",\"transport\":\"stdio\",\"transport_config\":{\"command\":\"x\"},\"auth_type\":\"api_key\"}",
       "Add error: mcp.json catalog currently supports auth_type \"none\" only"},
      {"{\"name\":\"A\",\"slug\":\"a\",\"transport\":\"stdio\",\"transport_config\":{\"command\":\"x\"},\"auth_type\":\"oauth2\"}",
       "Add error: mcp.json catalog currently supports auth_type \"none\" only"},
      {"{\"name\":\"A\",\"slug\":\"a\",\"transport\":\"stdio\",\"transport_config\":{\"command\":\"x\"},\"auth_type\":\"none\","
       "\"oauth_config\":{\"client_id\":\"c\",\"auth_url\":\"https://a\",\"token_url\":\"https://t\",\"scopes\":[]}}",
       "Add error: mcp.json catalog currently supports auth_type \"none\" only"},
      {"{\"name\":\"A\",\"slug\":\"a\",\"transport\":\"http\",\"transport_config\":{\"command\":\"x\"},\"auth_type\":\"none\"}",
       "Add error: transport does not match transport_config"},
      {"{\"name\":\"A\",\"slug\":\"a\",\"transport\":\"streamable-http\",\"transport_config\":{\"url\":\"http://h\"},\"auth_type\":\"none\"}",
       "Add error: transport does not match transport_config"},
      {"{\"name\":\"A\",\"slug\":\" \",\"transport\":\"stdio\",\"transport_config\":{\"command\":\"x\"},\"auth_type\":\"none\"}",
       "Add error: slug cannot be empty"},
  };
  /* Runs parallel to refusals, whose rows 2 and 3 have a NULL error. Inserting a row ahead of them
     means shifting these entries too, and a NULL error at index 4 or above would read past the end
     of this array. */
  const char* const prefixes[] = {NULL, NULL, "Invalid config JSON: ", "Invalid transport_config: "};
  char id[64], http_id[64], path[1024];
  char* row;
  char* catalog;
  size_t i;

  CHECK(glue_get_all_integrations() == NULL);
  EXPECT_ERROR_PREFIX("Kivo DB not initialized: ");
  init_core();

  for (i = 0; i < sizeof refusals / sizeof refusals[0]; ++i) {
    CHECK(glue_add_integration(refusals[i].config) == NULL);
    if (refusals[i].error) EXPECT_ERROR(refusals[i].error);
    else EXPECT_ERROR_PREFIX(prefixes[i]);
  }
  /* An empty list here shows that none of the refused configurations left a row behind. */
  EXPECT_TEXT(glue_get_all_integrations(), "[]");

  row = glue_add_integration(kStdio);
  CHECK(row != NULL);
  field(row, "id", id, sizeof id);
  EXPECT_CONTAINS(row, "\"slug\":\"echo\"");
  CHECK(glue_add_integration(kStdio) == NULL);
  EXPECT_ERROR("Add error: integration slug 'echo' already exists");
  /* An unknown auth_type is accepted with this http transport, whereas "api_key" and "oauth2" were
     refused above for stdio. */
  row = glue_add_integration(
      "{\"name\":\"Box\",\"slug\":\"box\",\"transport\":\"http\",\"transport_config\":{\"url\":\"http://127.0.0.1:1/mcp\"},"
      "\"auth_type\":\"whatever\"}");
  CHECK(row != NULL);
  field(row, "id", http_id, sizeof http_id);
  glue_free_string(row);

  /* The server went into mcp.json beside its row. */
  snprintf(path, sizeof path, "%s/mcp.json", glue_test_root_data());
  /* This text comes from the test helper and is released with free(); strings returned by the
     library go back through glue_free_string(). */
  catalog = glue_test_read_file(path);
  CHECK(catalog && strstr(catalog, "\"echo\"") && strstr(catalog, "\"box\""));
  free(catalog);

  /* Listing by name; reads of one row; none is NULL without an error. */
  row = glue_get_all_integrations();
  /* Echo was added first, so finding Box at the lower address proves the order is by name and not
     by insertion. */
  CHECK(row && strstr(row, "\"Box\"") && strstr(row, "\"Echo\"") && strstr(row, "\"Box\"") < strstr(row, "\"Echo\""));
  glue_free_string(row);
  EXPECT_CONTAINS(glue_get_integration_by_slug("echo"), "\"name\":\"Echo\"");
  EXPECT_CONTAINS(glue_get_integration(id), "\"status\":\"available\"");
  /* The miss must not set an error, so the message of the duplicate add is still the last one. A
     call that fails, placed between that add and the next check, would break it. */
  CHECK(glue_get_integration("int_000000000000") == NULL);
  EXPECT_ERROR("Add error: integration slug 'echo' already exists"); /* untouched */
  EXPECT_TEXT(glue_get_loadout_integrations("no-such-loadout"), "[]");

  /* States: the command family answers NULL on success. */
  EXPECT_COMMAND(glue_integration_mark_connected(id, "key-1"), NULL);
  EXPECT_CONTAINS(glue_get_connected_integrations(), "\"slug\":\"echo\"");
  EXPECT_CONTAINS(glue_get_integration(id), "\"credential_key\":\"key-1\"");
  EXPECT_COMMAND(glue_integration_mark_error(id, "it broke"), NULL);
  /* Marking an error stores the message but leaves the status at "connected". Disconnecting then
     resets all three values: status, message and credential key. */
  row = glue_get_integration(id);
  CHECK(row && strstr(row, "\"error_message\":\"it broke\"") && strstr(row, "\"status\":\"connected\""));
  glue_free_string(row);
  EXPECT_COMMAND(glue_integration_mark_disconnected(id), NULL);
  row = glue_get_integration(id);
  CHECK(row && strstr(row, "\"status\":\"available\"") && strstr(row, "\"error_message\":null") &&
        strstr(row, "\"credential_key\":null"));
  glue_free_string(row);
  EXPECT_TEXT(glue_get_connected_integrations(), "[]");
  /* Marking an id that has no row still counts as success, unlike deleting one, which reports
     "integration not found". */
  EXPECT_COMMAND(glue_integration_mark_connected("int_000000000000", NULL), NULL);

  /* Argument refusals come back as the command's text. */
  EXPECT_COMMAND(glue_integration_mark_error(id, NULL), "error_message is null");
  EXPECT_COMMAND(glue_integration_mark_connected("\xff", NULL), "Invalid UTF-8 integration_id");
  EXPECT_COMMAND(glue_equip_integration(NULL, id), "loadout_id is null");
  EXPECT_COMMAND(glue_delete_integration(NULL), "integration_id is null");

  /* Delete: mcp.json entry, row; a second delete finds nothing. */
  EXPECT_COMMAND(glue_delete_integration(id), NULL);
  EXPECT_COMMAND(glue_delete_integration(id), "Delete error: integration not found");
  CHECK(glue_get_integration_by_slug("echo") == NULL);
  catalog = glue_test_read_file(path);
  /* The box entry must survive, which shows that the deletion edits the catalog instead of
     emptying it. */
  CHECK(catalog && !strstr(catalog, "\"echo\"") && strstr(catalog, "\"box\""));
  free(catalog);

  /* OAuth needs an oauth2 row. */
  CHECK(glue_start_oauth_flow(http_id) == NULL);
  EXPECT_ERROR("OAuth error: Integration does not use OAuth");
  glue_deinit();
}

static int count(const char* text, const char* needle) {
  int n = 0;
  while ((text = strstr(text, needle)) != NULL) {
    ++n;
    /* Skipping the whole match counts occurrences that do not overlap: "aa" is found once in
       "aaa". The needle must not be empty, or text would never advance and the loop would not end. */
    text += strlen(needle);
  }
  return n;
}

/* Live (not zombie) child processes of this process, from /proc. */
static int live_children(void) {
  DIR* proc = opendir("/proc");
  struct dirent* e;
  int n = 0;
  char path[300], state;
  int pid, ppid;
  FILE* f;
  /* No count expected by a caller is negative, so -1 makes children_become run out its tries and
     fail. */
  if (!proc) return -1;
  while ((e = readdir(proc)) != NULL) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    snprintf(path, sizeof path, "/proc/%s/stat", e->d_name);
    /* A process may exit between the directory read and this open, so a failed open is skipped and
       not treated as an error. */
    if (!(f = fopen(path, "r"))) continue;
    /* pid (comm) state ppid: comm has no ')' for node. */
    if (fscanf(f, "%d %*[^)]) %c %d", &pid, &state, &ppid) == 3 && ppid == (int)getpid() && state != 'Z') ++n;
    fclose(f);
  }
  closedir(proc);
  return n;
}

/* Waits (bounded) until the number of live children is `want`. */
static int children_become(int want) {
  /* A child may take a moment to go after its client is dropped, hence polling: 250 tries with 20
     ms pauses give about 5 seconds. */
  const struct timespec pause = {0, 20 * 1000 * 1000};
  int i;
  for (i = 0; i < 250; ++i) {
    if (live_children() == want) return 1;
    nanosleep(&pause, NULL);
  }
  fprintf(stderr, "live children: %d, want %d\n", live_children(), want);
  return 0;
}

static int have_everything(void) {
  if (access(everything(), R_OK) == 0) return 1;
  fprintf(stderr, "server-everything is not installed in testing/npm/node_modules (run scripts/test-deps.sh)\n");
  return 0;
}

static void mcp_stdio(void) {
  char args[1200];
  char* text;
  /* Leaves before the core is started, so nothing has to be shut down when the script is absent. */
  if (!have_everything()) exit(77);
  /* The path is put into the JSON text unescaped, so it must hold no quote or backslash. The
     buffer has room for the longest path everything() can return, 1023 characters, plus the 12
     around it. */
  snprintf(args, sizeof args, "[\"%s\",\"stdio\"]", everything());
  init_core();

  /* The client calls take the id as a plain key: no integration row with this id was ever added in
     this scenario. */
  EXPECT_COMMAND(glue_mcp_client_connect("int_a", "node", args, NULL), NULL);
  CHECK(glue_mcp_client_is_connected("int_a"));
  EXPECT_CONTAINS(glue_mcp_client_list_tools("int_a"), "\"name\":\"echo\"");
  EXPECT_CONTAINS(glue_mcp_client_call_tool("int_a", "echo", "{\"message\":\"ping-61\"}"), "ping-61");
  /* The environment given reaches the child on top of the inherited one. */
  EXPECT_COMMAND(glue_mcp_client_connect("int_b", "node", args, "{\"KIVO_PROBE\":\"probe-value\"}"), NULL);
  EXPECT_CONTAINS(glue_mcp_client_call_tool("int_b", "get-env", NULL), "probe-value");
  /* Reconnecting replaces the client: one entry per id. */
  EXPECT_COMMAND(glue_mcp_client_connect("int_a", "node", args, NULL), NULL);
  text = glue_mcp_client_list_connected();
  CHECK(text && strstr(text, "{\"integration_id\":\"int_a\",\"tool_count\":") && strstr(text, "\"int_b\""));
  CHECK(count(text, "\"int_a\"") == 1);
  /* Three servers have been started by now. Two remaining means that the one behind the first
     int_a connection was ended by the reconnect and not left running. */
  CHECK(children_become(2));
  glue_free_string(text);

  /* Refusals. */
  EXPECT_COMMAND(glue_mcp_client_connect("int_c", "node", "{}", NULL), "Invalid args_json: expected a JSON array of strings");
  EXPECT_COMMAND(glue_mcp_client_connect("int_c", "node", "[]", "[1]"), "Invalid env_json: expected a JSON object of strings");
  EXPECT_COMMAND(glue_mcp_client_connect("int_c", "node", "[]", "{\"A\":\"\xff\"}"), "Invalid UTF-8 in env_json: invalid UTF-8 sequence");
  EXPECT_COMMAND(glue_mcp_client_connect("int_c", "/no/such/program-61", "[]", NULL),
                 "MCP client connect failed: Failed to spawn MCP server: '/no/such/program-61' was not found (is it installed "
                 "and on PATH?): No such file or directory (os error 2)");
  /* None of the four failed connects above may leave an entry for int_c. */
  CHECK(!glue_mcp_client_is_connected("int_c"));
  CHECK(glue_mcp_client_call_tool("int_a", "echo", "{") == NULL);
  EXPECT_ERROR_PREFIX("Invalid arguments_json: ");
  CHECK(glue_mcp_client_list_tools("int_c") == NULL);
  EXPECT_ERROR("MCP client list tools failed: MCP client is not connected: int_c");

  EXPECT_COMMAND(glue_mcp_client_disconnect("int_b"), NULL);
  EXPECT_COMMAND(glue_mcp_client_disconnect("int_b"), "MCP client disconnect failed: MCP client is not connected: int_b");
  CHECK(!glue_mcp_client_is_connected("int_b"));

  /* Stopping the local MCP server ends every client. */
  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  /* int_a is still connected at this point, which gives the next two checks their meaning: its
     entry and its child process must both go with the server. */
  CHECK(glue_stop_mcp_server() == HV_SUCCESS);
  EXPECT_TEXT(glue_mcp_client_list_connected(), "[]");
  CHECK(children_become(0));
  /* Connecting works again after that stop, so disconnect_all has a client to end. */
  EXPECT_COMMAND(glue_mcp_client_connect("int_a", "node", args, NULL), NULL);
  glue_mcp_client_disconnect_all();
  CHECK(!glue_mcp_client_is_connected("int_a"));
  glue_deinit();
}

/* The reference server over streamable HTTP, started as a child of this process. */
static void mcp_http(void) {
  char port_text[16], url[64];
  char* answer = NULL;
  pid_t server;
  int tries;
  const struct timespec pause = {0, 50 * 1000 * 1000};
  if (!have_everything()) exit(77);
  /* The port is chosen before the fork, so the child's PORT and the parent's URL agree. */
  snprintf(port_text, sizeof port_text, "%u", (unsigned)glue_test_free_port());
  snprintf(url, sizeof url, "http://127.0.0.1:%s/mcp", port_text);
  init_core();
  server = fork();
  if (server == 0) {
    setenv("PORT", port_text, 1);
    execlp("node", "node", everything(), "streamableHttp", (char*)NULL);
    /* Reached when node cannot be run. _exit skips the exit handlers and the stdio buffers copied
       from the parent, which would otherwise run or be written twice. */
    _exit(127);
  }
  CHECK(server > 0);
  /* The server needs a moment to listen; a refused connect leaves nothing registered. */
  for (tries = 0; tries < 400; ++tries) {
    /* Releases the previous try's error text. After the loop answer is NULL on success or holds
       the last failure; the pauses alone allow 400 times 50 ms, or 20 seconds. */
    glue_free_string(answer);
    answer = glue_mcp_client_connect_http("int_h", url, "{\"X-Probe\":\"1\"}");
    if (!answer) break;
    CHECK(!glue_mcp_client_is_connected("int_h"));
    nanosleep(&pause, NULL);
  }
  CHECK(answer == NULL);
  glue_free_string(answer);
  EXPECT_CONTAINS(glue_mcp_client_list_tools("int_h"), "\"name\":\"echo\"");
  EXPECT_CONTAINS(glue_mcp_client_call_tool("int_h", "echo", "{\"message\":\"over-http\"}"), "over-http");
  EXPECT_CONTAINS(glue_mcp_client_list_connected(), "{\"integration_id\":\"int_h\",\"tool_count\":");
  EXPECT_COMMAND(glue_mcp_client_connect_http("int_x", url, "[]"), "Invalid headers_json: expected a JSON object of strings");
  EXPECT_COMMAND(glue_mcp_client_connect_http("int_x", url, "{\"A\":\"\xff\"}"),
                 "Invalid UTF-8 in headers_json: invalid UTF-8 sequence");
  answer = glue_mcp_client_connect_http("int_x", "http://127.0.0.1:1/mcp", NULL);
  /* 32 is the length of the prefix including its final space and must change along with the text. */
  CHECK(answer && strncmp(answer, "MCP client connect HTTP failed: ", 32) == 0);
  glue_free_string(answer);
  EXPECT_COMMAND(glue_mcp_client_disconnect("int_h"), NULL);
  /* With just int_h disconnected, an empty list also shows that the three refused int_x connects
     registered nothing. */
  EXPECT_TEXT(glue_mcp_client_list_connected(), "[]");
  /* The guard matters if fork failed: kill with a pid of -1 would signal every process this user
     may signal. */
  if (server > 0) {
    kill(server, SIGTERM);
    waitpid(server, NULL, 0);
  }
  glue_deinit();
}

int main(int argc, char** argv) {
  static const GlueScenario scenarios[] = {{"integrations", integrations}, {"mcp_stdio", mcp_stdio}, {"mcp_http", mcp_http}};
  return glue_test_main(argc, argv, scenarios, sizeof scenarios / sizeof scenarios[0]);
}
