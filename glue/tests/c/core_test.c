/* The core's life cycle, events, errors and MCP server driven through glue.h as the application
 * drives them, on temporary data roots: one scenario per process. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support.h"

/* ---- events ---- */

#define MAX_EVENTS 64
static pthread_mutex_t events_lock = PTHREAD_MUTEX_INITIALIZER;
static char* events[MAX_EVENTS]; /* "<name> <payload>" */
static int event_count = 0;
static int node_reads_ok = 0, node_reads_missing = 0;

/* Records each event and, for a created or updated node, reads the node back through glue_get_node
 * from inside the callback: the core holds no graph lock while it delivers. */
static void record_event(const char* name, const char* payload) {
  size_t n = strlen(name) + strlen(payload) + 2;
  char* line = malloc(n);
  snprintf(line, n, "%s %s", name, payload);
  if (strcmp(name, "node_created") == 0 || strcmp(name, "node_updated") == 0) {
    const char* id = strstr(payload, "\"node_id\":\"");
    char node_id[128] = {0};
    char* node;
    if (id) sscanf(id + 11, "%127[^\"]", node_id);
    node = glue_get_node(node_id);
    pthread_mutex_lock(&events_lock);
    if (node) ++node_reads_ok;
    else ++node_reads_missing;
    pthread_mutex_unlock(&events_lock);
    glue_free_string(node);
  }
  pthread_mutex_lock(&events_lock);
  if (event_count < MAX_EVENTS) events[event_count++] = line;
  else free(line);
  pthread_mutex_unlock(&events_lock);
}

/* Checks that the events since the last call are exactly `want` (NULL-terminated), then forgets them. */
static void expect_events_at(const char* const* want, const char* file, int line) {
  int i, n_want = 0, n;
  while (want[n_want]) ++n_want;
  pthread_mutex_lock(&events_lock);
  n = n_want > event_count ? n_want : event_count;
  for (i = 0; i < n; ++i) {
    const char* got = i < event_count ? events[i] : "(none)";
    const char* expected = i < n_want ? want[i] : "(none)";
    const size_t len = strlen(expected);
    /* A wanted text ending in '*' is a prefix. */
    const int same = len && expected[len - 1] == '*' ? strncmp(got, expected, len - 1) == 0 : strcmp(got, expected) == 0;
    if (!same) {
      fprintf(stderr, "%s:%d: event %d is \"%s\", want \"%s\"\n", file, line, i, got, expected);
      ++glue_test_failures;
    }
  }
  for (i = 0; i < event_count; ++i) free(events[i]);
  event_count = 0;
  pthread_mutex_unlock(&events_lock);
}
static void forget_events(void) {
  int i;
  pthread_mutex_lock(&events_lock);
  for (i = 0; i < event_count; ++i) free(events[i]);
  event_count = 0;
  pthread_mutex_unlock(&events_lock);
}

#define EXPECT_EVENTS(...)                                    \
  do {                                                        \
    static const char* const want_[] = {__VA_ARGS__, NULL};   \
    expect_events_at(want_, __FILE__, __LINE__);              \
  } while (0)
#define EXPECT_NO_EVENTS()                                    \
  do {                                                        \
    static const char* const want_[] = {NULL};                \
    expect_events_at(want_, __FILE__, __LINE__);              \
  } while (0)

static void ignore_event(const char* name, const char* payload) {
  (void)name;
  (void)payload;
}

/* Every call that needs the core, before any glue_init. */
static void before_init(void) {
  CHECK(!glue_is_initialized());
  CHECK(glue_agent_count() == 0);
  CHECK(glue_get_mcp_port() == 0);
  glue_clear_last_error();
  CHECK(glue_start_mcp_server(0) == HV_NOT_INITIALIZED);
  CHECK(glue_stop_mcp_server() == HV_NOT_INITIALIZED);
  EXPECT_ERROR(NULL); /* the server calls set no error text */
  CHECK(!glue_skiv_lifemap_initialize_cpu(64, 64));
  EXPECT_ERROR("glue_skiv_lifemap_initialize_cpu failed: failed to acquire graph handle: Halvory not initialized");
  glue_clear_last_error();
  EXPECT_ERROR(NULL);

  CHECK(!glue_has_event_callback());
  CHECK(glue_register_event_callback(ignore_event) == HV_SUCCESS);
  CHECK(glue_has_event_callback());
  CHECK(glue_unregister_event_callback() == HV_SUCCESS);
  CHECK(!glue_has_event_callback());
  CHECK(glue_deinit() == HV_SUCCESS);
  CHECK(!glue_is_initialized());
}

/* Bad then good glue_init, a second glue_init, the canvas on the real graph, and glue_deinit. */
static void init_and_deinit(void) {
  static const struct {
    const char* path;
    HvResult code;
    const char* error;
  } bad[] = {
      {NULL, HV_INVALID_ARGUMENT, "glue_init: data_dir is null"},
      {"/tmp/\xff", HV_INVALID_ARGUMENT, "glue_init: invalid UTF-8 path: invalid utf-8 sequence of 1 bytes from index 5"},
      {"/tmp/\xe2\x82", HV_INVALID_ARGUMENT, "glue_init: invalid UTF-8 path: incomplete utf-8 byte sequence from index 5"},
  };
  const char* root = glue_test_make_root();
  size_t i;
  for (i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    CHECK(glue_init(bad[i].path) == bad[i].code);
    EXPECT_ERROR(bad[i].error);
  }
  CHECK(!glue_is_first_run(NULL));
  EXPECT_ERROR("data_dir is null");
  CHECK(!glue_is_initialized());
  CHECK(glue_is_first_run(root));

  CHECK(glue_init(root) == HV_SUCCESS);
  CHECK(glue_is_initialized());
  CHECK(!glue_is_first_run(root));
  CHECK(glue_agent_count() == 0);
  CHECK(glue_init(root) == HV_ALREADY_INITIALIZED);
  EXPECT_ERROR("Halvory already initialized");

  /* The canvas draws the core's own graph. */
  CHECK(glue_skiv_lifemap_initialize_cpu(64, 64));
  CHECK(glue_skiv_lifemap_render_frame() >= 0);

  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  CHECK(glue_get_mcp_port() != 0);
  CHECK(glue_stop_mcp_server() == HV_SUCCESS);
  CHECK(glue_get_mcp_port() == 0);
  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  CHECK(glue_register_event_callback(ignore_event) == HV_SUCCESS);

  CHECK(glue_deinit() == HV_SUCCESS);
  CHECK(!glue_has_event_callback());
  CHECK(glue_get_mcp_port() == 0);
  /* The canvas is gone and cannot come back without a core. */
  CHECK(glue_skiv_lifemap_render_frame() == -1);
  CHECK(!glue_skiv_lifemap_initialize_cpu(64, 64));
  EXPECT_ERROR("glue_skiv_lifemap_initialize_cpu failed: failed to acquire graph handle: Halvory not initialized");
  /* The slot stays filled: no second core in this process. */
  CHECK(glue_is_initialized());
  CHECK(glue_init(root) == HV_ALREADY_INITIALIZED);
  EXPECT_ERROR("Halvory already initialized");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* ---- graph, entries and analyses ---- */

/* Starts the core on a new root with the recorder and the MCP server; returns the server's port. */
static uint16_t start_core_with_server(void) {
  const char* root = glue_test_make_root();
  CHECK(glue_init(root) == HV_SUCCESS);
  CHECK(glue_register_event_callback(record_event) == HV_SUCCESS);
  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  return glue_get_mcp_port();
}

static void graph_and_entries(void) {
  static const struct {
    const char* fields;
    HvResult code;
    const char* error;
  } bad_creates[] = {
      {NULL, HV_INVALID_ARGUMENT, "glue_create_node: fields_json is null or invalid"},
      {"\xff", HV_INVALID_ARGUMENT, "glue_create_node: fields_json is null or invalid"},
      {"{", HV_INVALID_ARGUMENT, "glue_create_node: invalid fields JSON: EOF while parsing an object at line 1 column 1"},
      {"[1]", HV_INVALID_ARGUMENT, "glue_create_node: invalid fields JSON: expected a JSON object"},
      {"{\"kind\":\"action\",\"name\":\"x\"}", HV_INVALID_ARGUMENT, "glue_create_node: missing required field 'id'"},
      {"{\"id\":\"x\",\"name\":\"x\"}", HV_INVALID_ARGUMENT, "glue_create_node: missing required field 'kind'"},
  };
  static const struct {
    const char* kind;
    const char* filters;
    const char* error; /* NULL: the reply contains `found` */
    const char* found;
  } node_reads[] = {
      {NULL, NULL, "glue_get_nodes: kind is null or invalid", NULL},
      {"entry", NULL, "Entry nodes must use create_entry/get_entries APIs", NULL},
      {"thing", NULL, "Invalid node kind 'thing'", NULL},
      {"action", "{", "glue_get_nodes: invalid filters JSON: EOF while parsing an object at line 1 column 1", NULL},
      {"action", "{\"phase\":\"soon\"}", "glue_get_nodes failed: Invalid argument: 'phase' must be an integer, got 'soon'", NULL},
      {"action", "{\"colour\":\"red\"}", "glue_get_nodes failed: Invalid argument: Unknown filter field: 'colour'. Allowed: [\"id\", \"name\", \"kind\", \"phase\", \"description\"]", NULL},
      {"action", NULL, NULL, "[{\"kind\":\"action\",\"id\":\"a1\",\"name\":\"Ship\",\"phase\":0,"},
      {"action", "{\"phase\":\"0\"}", NULL, "\"id\":\"a1\""},
      {"action", "{\"phase\":\"1\"}", NULL, "[]"},
      {"concept", "{\"name\":\"Idea\"}", NULL, "\"id\":\"k1\""},
  };
  const uint16_t port = start_core_with_server();
  size_t i;
  char* reply;

  for (i = 0; i < sizeof bad_creates / sizeof bad_creates[0]; ++i) {
    CHECK(glue_create_node(bad_creates[i].fields) == bad_creates[i].code);
    EXPECT_ERROR(bad_creates[i].error);
  }
  CHECK(glue_create_node("{\"id\":\"a1\",\"kind\":\"action\",\"name\":\"Ship\",\"phase\":0}") == HV_SUCCESS);
  CHECK(glue_create_node("{\"id\":\"k1\",\"kind\":\"concept\",\"name\":\"Idea\"}") == HV_SUCCESS);
  EXPECT_EVENTS("node_created {\"type\":\"node_created\",\"data\":{\"node_id\":\"a1\",\"kind\":\"action\"}}",
                "node_created {\"type\":\"node_created\",\"data\":{\"node_id\":\"k1\",\"kind\":\"concept\"}}");
  /* A duplicate id: the graph refuses it and nothing fires. */
  CHECK(glue_create_node("{\"id\":\"a1\",\"kind\":\"action\",\"name\":\"Again\"}") == HV_STORE_ERROR);
  EXPECT_ERROR_PREFIX("glue_create_node failed: Vinrow error: ");
  EXPECT_NO_EVENTS();

  for (i = 0; i < sizeof node_reads / sizeof node_reads[0]; ++i) {
    glue_clear_last_error();
    reply = glue_get_nodes(node_reads[i].kind, node_reads[i].filters);
    if (node_reads[i].error) {
      CHECK(reply == NULL);
      EXPECT_ERROR(node_reads[i].error);
      glue_free_string(reply);
    } else {
      EXPECT_CONTAINS(reply, node_reads[i].found);
    }
  }

  /* Silent misses keep the previous error. */
  CHECK(glue_init(NULL) == HV_INVALID_ARGUMENT);
  CHECK(glue_get_node("nobody") == NULL);
  CHECK(glue_get_entry("nobody") == NULL);
  CHECK(glue_get_move("nobody") == NULL);
  EXPECT_ERROR("glue_init: data_dir is null");
  CHECK(glue_get_node(NULL) == NULL);
  EXPECT_ERROR("glue_get_node: id is null or invalid");

  CHECK(glue_update_node("a1", "{\"name\":\"Shipped\"}") == HV_SUCCESS);
  EXPECT_EVENTS("node_updated {\"type\":\"node_updated\",\"data\":{\"node_id\":\"a1\",\"kind\":\"action\"}}");
  CHECK(glue_update_node("a1", NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_update_node: fields_json is null or invalid");
  CHECK(glue_update_node(NULL, "{}") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_update_node: id is null or invalid");
  EXPECT_CONTAINS(glue_get_node("a1"), "\"name\":\"Shipped\"");

  /* Edges and the whole map, through a workspace tool on /kivo/mcp. */
  EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_add_edge", "{\"from_id\":\"a1\",\"to_id\":\"k1\",\"edge_type\":\"DYNAMIC\",\"weight\":3,\"data\":{\"description\":\"d\"}}"),
                  "edge_id");
  EXPECT_CONTAINS(glue_get_node_edges("a1", "from", NULL), "\"label\":\"dynamic\"");
  EXPECT_TEXT(glue_get_node_edges("a1", "to", NULL), "[]");
  CHECK(glue_get_node_edges("a1", "sideways", NULL) == NULL);
  EXPECT_ERROR("Invalid direction 'sideways'. Expected 'from', 'to', or 'both'");
  CHECK(glue_get_node_edges(NULL, NULL, NULL) == NULL);
  EXPECT_ERROR("glue_get_node_edges: node_id is null or invalid");
  EXPECT_CONTAINS(glue_get_lifemap_data(), "\"edges\":[{\"label\":\"dynamic\"");
  EXPECT_CONTAINS(glue_find_leverage(50), "[");
  EXPECT_TEXT(glue_find_leverage(0), "[]");
  EXPECT_CONTAINS(glue_get_pagerank2_scores(), "\"a1\":");
  {
    /* A workspace tool's event reaches the callback with no lock held: it reads the node back. */
    EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_create", "{\"entity_type\":\"entity\",\"data\":{\"id\":\"e1\",\"name\":\"Ent\"}}"),
                    "success");
    EXPECT_EVENTS("edge_added {\"type\":\"edge_added\",\"data\":{\"edge_id\":*", "node_created {\"type\":\"node_created\",\"data\":{\"node_id\":\"e1\",\"kind\":\"entity\"}}");
  }
  pthread_mutex_lock(&events_lock);
  CHECK(node_reads_ok == 4 && node_reads_missing == 0);
  pthread_mutex_unlock(&events_lock);
  CHECK(glue_delete_node("e1") == HV_SUCCESS);
  EXPECT_EVENTS("node_deleted {\"type\":\"node_deleted\",\"data\":{\"node_id\":\"e1\",\"kind\":\"entity\"}}");
  CHECK(glue_delete_node("e1") == HV_STORE_ERROR);
  EXPECT_ERROR_PREFIX("glue_delete_node failed: Vinrow error: ");
  CHECK(glue_delete_node(NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_delete_node: id is null or invalid");

  /* Entries: two of each of three types, then six newer ones of other types. */
  {
    static const char* const kept[] = {"note", "issue", "metric"};
    static const char* const others[] = {"update", "decision"};
    char args[256];
    int round, t;
    for (round = 0; round < 2; ++round)
      for (t = 0; t < 3; ++t) {
        snprintf(args, sizeof args,
                 "{\"entity_type\":\"entry\",\"data\":{\"id\":\"%s%d\",\"entry_type\":\"%s\",\"title\":\"T\",\"content\":\"%s\",\"about\":[\"a1\"]}}",
                 kept[t], round, kept[t], "0123456789abcdefghij");
        EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_create", args), "success");
      }
    for (round = 0; round < 6; ++round) {
      snprintf(args, sizeof args,
               "{\"entity_type\":\"entry\",\"data\":{\"id\":\"x%d\",\"entry_type\":\"%s\",\"title\":\"T\",\"content\":\"c\",\"about\":[\"a1\"]}}",
               round, others[round % 2]);
      EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_create", args), "success");
    }
  }
  {
    static const struct {
      const char* types;
      int32_t limit;
      const char* mode;
      const char* ids; /* the ids in order, joined by spaces */
    } listings[] = {
        {"[\"note\",\"issue\",\"metric\"]", -1, NULL, "metric1 issue1 note1 metric0 issue0 note0"},
        {"[\"note\",\"issue\",\"metric\"]", 0, "prefix", "metric1 issue1 note1 metric0 issue0 note0"},
        {"[\"note\",\"issue\",\"metric\"]", 2, NULL, "metric1 issue1"},
        {"[\"decision\"]", 10, NULL, "x5 x3 x1"},
        {"[]", -1, NULL, ""},
        {NULL, 3, NULL, "x5 x4 x3"},
    };
    for (i = 0; i < sizeof listings / sizeof listings[0]; ++i) {
      char* list = glue_get_entry_summaries(listings[i].types, listings[i].limit, listings[i].mode);
      char ids[256] = {0};
      const char* at = list;
      while (at && (at = strstr(at, "{\"id\":\"")) != NULL) {
        char id[32];
        at += 7;
        sscanf(at, "%31[^\"]", id);
        if (ids[0]) strcat(ids, " ");
        strcat(ids, id);
      }
      if (!list || strcmp(ids, listings[i].ids) != 0) {
        fprintf(stderr, "entry listing %zu: \"%s\", want \"%s\"\n", i, ids, listings[i].ids);
        ++glue_test_failures;
      }
      glue_free_string(list);
    }
  }
  EXPECT_CONTAINS(glue_get_entry_summaries("[\"note\"]", 1, "three_slice"), "\"content\":\"0123456789abcdefghij\"");
  CHECK(glue_get_entry_summaries("{\"note\":1}", 1, NULL) == NULL);
  EXPECT_ERROR("Invalid entry_types JSON: expected an array of entry type names");
  CHECK(glue_get_entry_summaries(NULL, 1, "middle") == NULL);
  EXPECT_ERROR("Invalid preview_mode 'middle'. Expected one of: three_slice, prefix");
  EXPECT_CONTAINS(glue_get_entry("note0"), "\"entry_type\":\"note\"");
  CHECK(glue_get_entry(NULL) == NULL);
  EXPECT_ERROR("glue_get_entry: entry_id is null");
  CHECK(glue_get_entry("\xc3") == NULL);
  EXPECT_ERROR("glue_get_entry: invalid UTF-8");
  forget_events(); /* the tool's entry events */
  CHECK(glue_delete_entry("note0") == HV_SUCCESS);
  EXPECT_EVENTS("entry_deleted {\"type\":\"entry_deleted\",\"data\":{\"entry_id\":\"note0\"}}");
  CHECK(glue_delete_entry("note0") == HV_STORE_ERROR);
  EXPECT_ERROR_PREFIX("glue_delete_entry failed: ");
  CHECK(glue_delete_entry(NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_delete_entry: entry_id is null");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* ---- errors per thread ---- */

static void* fail_on_other_thread(void* out) {
  char** text = (char**)out;
  CHECK(glue_init(NULL) == HV_INVALID_ARGUMENT);
  *text = glue_get_last_error();
  return NULL;
}

static void errors_per_thread(void) {
  pthread_t thread;
  char* other = NULL;
  CHECK(glue_init("/tmp/\xff") == HV_INVALID_ARGUMENT);
  CHECK(pthread_create(&thread, NULL, fail_on_other_thread, &other) == 0);
  pthread_join(thread, NULL);
  EXPECT_TEXT(other, "glue_init: data_dir is null");
  EXPECT_ERROR("glue_init: invalid UTF-8 path: invalid utf-8 sequence of 1 bytes from index 5");
}

static const GlueScenario scenarios[] = {
    {"before_init", before_init},
    {"init_and_deinit", init_and_deinit},
    {"errors_per_thread", errors_per_thread},
    {"graph_and_entries", graph_and_entries},
};

int main(int argc, char** argv) { return glue_test_main(argc, argv, scenarios, sizeof scenarios / sizeof scenarios[0]); }
