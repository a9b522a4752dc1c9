/* The core's life cycle, events, errors and MCP server driven through glue.h as the application
 * drives them, on temporary data roots: one scenario per process. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "support.h"

/* ---- events ---- */

#define MAX_EVENTS 64
/* Guards the recorded events and both read counters, since events can be delivered on a server
   thread while the scenario runs on the main one. */
static pthread_mutex_t events_lock = PTHREAD_MUTEX_INITIALIZER;
/* Each slot owns a malloc'd line, freed by expect_events_at or forget_events. */
static char* events[MAX_EVENTS]; /* "<name> <payload>" */
static int event_count = 0;
/* Counts the reads made inside the callback; graph_and_entries checks the totals once its nodes
   are created and updated. */
static int node_reads_ok = 0, node_reads_missing = 0;

/* Records each event and, for a created or updated node, reads the node back through glue_get_node
 * from inside the callback: the core holds no graph lock while it delivers. */
static void record_event(const char* name, const char* payload) {
  /* The extra two bytes are the space between the texts and the terminator. */
  size_t n = strlen(name) + strlen(payload) + 2;
  char* line = malloc(n);
  snprintf(line, n, "%s %s", name, payload);
  if (strcmp(name, "node_created") == 0 || strcmp(name, "node_updated") == 0) {
    const char* id = strstr(payload, "\"node_id\":\"");
    char node_id[128] = {0};
    char* node;
    /* The offset 11 is the length of "node_id":" with its quotes and colon, so the scan starts at
       the first character of the id. The width 127 leaves one byte of node_id for the terminator. */
    if (id) sscanf(id + 11, "%127[^\"]", node_id);
    /* Read before events_lock is taken. If the core still held its graph lock here, this call
       would block or fail. Without an id in the payload the name is empty and the read counts as
       missing. */
    node = glue_get_node(node_id);
    pthread_mutex_lock(&events_lock);
    if (node) ++node_reads_ok;
    else ++node_reads_missing;
    pthread_mutex_unlock(&events_lock);
    glue_free_string(node);
  }
  pthread_mutex_lock(&events_lock);
  /* Beyond 64 events the line is dropped and not stored, so a scenario has to check or forget its
     events before the table fills. */
  if (event_count < MAX_EVENTS) events[event_count++] = line;
  else free(line);
  pthread_mutex_unlock(&events_lock);
}

/* Checks that the events since the last call are exactly `want` (NULL-terminated), then forgets them. */
static void expect_events_at(const char* const* want, const char* file, int line) {
  int i, n_want = 0, n;
  while (want[n_want]) ++n_want;
  pthread_mutex_lock(&events_lock);
  /* The longer of the two lists sets the number of rounds, so a missing event and a surplus one
     both show up. With two wanted and one recorded, round 1 compares "(none)" with the second
     text. */
  n = n_want > event_count ? n_want : event_count;
  for (i = 0; i < n; ++i) {
    const char* got = i < event_count ? events[i] : "(none)";
    const char* expected = i < n_want ? want[i] : "(none)";
    const size_t len = strlen(expected);
    /* A wanted text ending in '*' is a prefix. */
    const int same = len && expected[len - 1] == '*' ? strncmp(got, expected, len - 1) == 0 : strcmp(got, expected) == 0;
    if (!same) {
      fprintf(stderr, "%s:%d: event %d is \"%s\", want \"%s\"\n", file, line, i, got, expected);
      /* Counts the failure and goes on, so one run lists every event that differs. */
      ++glue_test_failures;
    }
  }
  /* The events are dropped even after a mismatch, so one failure does not spill over into the next
     check. */
  for (i = 0; i < event_count; ++i) free(events[i]);
  event_count = 0;
  pthread_mutex_unlock(&events_lock);
}
/* For events that a step causes but the scenario does not check, so that the next EXPECT_EVENTS
   starts from an empty list. */
static void forget_events(void) {
  int i;
  pthread_mutex_lock(&events_lock);
  for (i = 0; i < event_count; ++i) free(events[i]);
  event_count = 0;
  pthread_mutex_unlock(&events_lock);
}

/* A macro, so that __FILE__ and __LINE__ name the calling check and not this helper. NULL is
   appended here; callers give just the texts. */
#define EXPECT_EVENTS(...)                                    \
  do {                                                        \
    static const char* const want_[] = {__VA_ARGS__, NULL};   \
    expect_events_at(want_, __FILE__, __LINE__);              \
  } while (0)
/* Separate from EXPECT_EVENTS, because with no arguments that one would expand to an initialiser
   that begins with a comma. */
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
  /* Clearing first gives the next check its meaning: the text is still absent after two failed
     server calls, so they return a code and nothing else. */
  glue_clear_last_error();
  CHECK(glue_start_mcp_server(0) == HV_NOT_INITIALIZED);
  CHECK(glue_stop_mcp_server() == HV_NOT_INITIALIZED);
  EXPECT_ERROR(NULL); /* the server calls set no error text */
  /* Unlike the server calls, the canvas reports its failure through the error text, with the
     core's own reason at the end. */
  CHECK(!glue_skiv_lifemap_initialize_cpu(64, 64));
  EXPECT_ERROR("glue_skiv_lifemap_initialize_cpu failed: failed to acquire graph handle: Halvory not initialized");
  glue_clear_last_error();
  EXPECT_ERROR(NULL);

  CHECK(!glue_has_event_callback());
  /* Registering and unregistering work without a core, so an application may set its callback up
     before glue_init. */
  CHECK(glue_register_event_callback(ignore_event) == HV_SUCCESS);
  CHECK(glue_has_event_callback());
  CHECK(glue_unregister_event_callback() == HV_SUCCESS);
  CHECK(!glue_has_event_callback());
  /* Shutting down with nothing started is a success and leaves the process uninitialised, so a
     later glue_init is still possible. */
  CHECK(glue_deinit() == HV_SUCCESS);
  CHECK(!glue_is_initialized());
}

/* Bad then good glue_init, a second glue_init, the canvas on the real graph, and glue_deinit. */
static void init_and_deinit(void) {
  /* The prefix "/tmp/" fills bytes 0 to 4, which is why both encoding errors point at index 5. The
     byte ff cannot begin a UTF-8 sequence, while e2 82 are the first two bytes of a three-byte
     one, hence "incomplete". */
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
  /* False is also the ordinary answer for a used root, so the error text is what marks this one as
     a bad argument. */
  CHECK(!glue_is_first_run(NULL));
  EXPECT_ERROR("data_dir is null");
  /* The refused calls above must not have claimed the process's one slot for a core, or the good
     glue_init below would fail. */
  CHECK(!glue_is_initialized());
  /* Asked before and after glue_init on the same root: the answer changes from true to false
     because starting the core sets the root up. */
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

  /* Port 0 lets the system pick a free port, so the real number has to be read back with
     glue_get_mcp_port. */
  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  CHECK(glue_get_mcp_port() != 0);
  CHECK(glue_stop_mcp_server() == HV_SUCCESS);
  CHECK(glue_get_mcp_port() == 0);
  /* The server is started again and a callback registered so that glue_deinit has both to take
     down; the checks after it look at each. */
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
  /* A second shutdown is accepted and does nothing harmful, although the slot is still marked as
     filled. */
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* ---- graph, entries and analyses ---- */

/* Starts the core on a new root with the recorder and the MCP server; returns the server's port. */
static uint16_t start_core_with_server(void) {
  const char* root = glue_test_make_root();
  CHECK(glue_init(root) == HV_SUCCESS);
  /* The recorder goes in before the server starts, so no event caused by a tool call can be
     missed. */
  CHECK(glue_register_event_callback(record_event) == HV_SUCCESS);
  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  return glue_get_mcp_port();
}

static void graph_and_entries(void) {
  /* The rows follow the order of the checks: the argument text, JSON syntax, JSON shape, then the
     required fields, with id before kind. */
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
  /* Rows with an error expect NULL and that exact text; the others expect a fragment in the reply.
     Filter values are strings even for phase: "0" finds a1, "1" finds nothing and gives an empty
     array, not an error. */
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
  /* Just the start is compared, as the rest of the text is the store's own wording. */
  EXPECT_ERROR_PREFIX("glue_create_node failed: Vinrow error: ");
  EXPECT_NO_EVENTS();

  for (i = 0; i < sizeof node_reads / sizeof node_reads[0]; ++i) {
    /* Without this, a row whose call set no error could pass on the text an earlier row left
       behind. */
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
  /* An unknown id is an ordinary answer, so it gives NULL and leaves the error alone. The text
     checked after these three calls is still the one from glue_init. */
  CHECK(glue_get_node("nobody") == NULL);
  CHECK(glue_get_entry("nobody") == NULL);
  CHECK(glue_get_move("nobody") == NULL);
  EXPECT_ERROR("glue_init: data_dir is null");
  /* A null id is a mistake by the caller, unlike an unknown one, and does replace the error text. */
  CHECK(glue_get_node(NULL) == NULL);
  EXPECT_ERROR("glue_get_node: id is null or invalid");

  CHECK(glue_update_node("a1", "{\"name\":\"Shipped\"}") == HV_SUCCESS);
  EXPECT_EVENTS("node_updated {\"type\":\"node_updated\",\"data\":{\"node_id\":\"a1\",\"kind\":\"action\"}}");
  CHECK(glue_update_node("a1", NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_update_node: fields_json is null or invalid");
  CHECK(glue_update_node(NULL, "{}") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_update_node: id is null or invalid");
  /* Reads the node again to show that the update reached the graph and did not merely fire its
     event. */
  EXPECT_CONTAINS(glue_get_node("a1"), "\"name\":\"Shipped\"");

  /* Edges and the whole map, through a workspace tool on /kivo/mcp. */
  EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_add_edge", "{\"from_id\":\"a1\",\"to_id\":\"k1\",\"edge_type\":\"DYNAMIC\",\"weight\":3,\"data\":{\"description\":\"d\"}}"),
                  "edge_id");
  /* The edge runs from a1 to k1, so a1 lists it under "from" and has nothing under "to". */
  EXPECT_CONTAINS(glue_get_node_edges("a1", "from", NULL), "\"label\":\"dynamic\"");
  EXPECT_TEXT(glue_get_node_edges("a1", "to", NULL), "[]");
  CHECK(glue_get_node_edges("a1", "sideways", NULL) == NULL);
  EXPECT_ERROR("Invalid direction 'sideways'. Expected 'from', 'to', or 'both'");
  CHECK(glue_get_node_edges(NULL, NULL, NULL) == NULL);
  EXPECT_ERROR("glue_get_node_edges: node_id is null or invalid");
  EXPECT_CONTAINS(glue_get_lifemap_data(), "\"edges\":[{\"label\":\"dynamic\"");
  EXPECT_CONTAINS(glue_find_leverage(50), "[");
  /* A limit of 0 means no results here, whereas glue_get_entry_summaries below treats 0 as no
     limit. */
  EXPECT_TEXT(glue_find_leverage(0), "[]");
  EXPECT_CONTAINS(glue_get_pagerank2_scores(), "\"a1\":");
  {
    /* A workspace tool's event reaches the callback with no lock held: it reads the node back. */
    EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_create", "{\"entity_type\":\"entity\",\"data\":{\"id\":\"e1\",\"name\":\"Ent\"}}"),
                    "success");
    /* The edge id is generated, so the first text ends in '*' and is compared as a prefix. The
       edge event was left over from kivo_add_edge above and comes first. */
    EXPECT_EVENTS("edge_added {\"type\":\"edge_added\",\"data\":{\"edge_id\":*", "node_created {\"type\":\"node_created\",\"data\":{\"node_id\":\"e1\",\"kind\":\"entity\"}}");
  }
  /* The four reads are a1 and k1 on creation, a1 on its update and e1 from the tool. The refused
     duplicate of a1 fired no event and so adds none. */
  pthread_mutex_lock(&events_lock);
  CHECK(node_reads_ok == 4 && node_reads_missing == 0);
  pthread_mutex_unlock(&events_lock);
  CHECK(glue_delete_node("e1") == HV_SUCCESS);
  EXPECT_EVENTS("node_deleted {\"type\":\"node_deleted\",\"data\":{\"node_id\":\"e1\",\"kind\":\"entity\"}}");
  /* Deleting a missing node is an error, unlike reading one, which just returns NULL. */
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
    /* The round is the outer loop, so the order of creation is note0, issue0, metric0, note1,
       issue1, metric1. The listings below show it reversed, newest first. */
    for (round = 0; round < 2; ++round)
      for (t = 0; t < 3; ++t) {
        snprintf(args, sizeof args,
                 "{\"entity_type\":\"entry\",\"data\":{\"id\":\"%s%d\",\"entry_type\":\"%s\",\"title\":\"T\",\"content\":\"%s\",\"about\":[\"a1\"]}}",
                 kept[t], round, kept[t], "0123456789abcdefghij");
        EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_create", args), "success");
      }
    /* Even numbers become updates and odd ones decisions, so the decisions are x1, x3 and x5. */
    for (round = 0; round < 6; ++round) {
      snprintf(args, sizeof args,
               "{\"entity_type\":\"entry\",\"data\":{\"id\":\"x%d\",\"entry_type\":\"%s\",\"title\":\"T\",\"content\":\"c\",\"about\":[\"a1\"]}}",
               round, others[round % 2]);
      EXPECT_CONTAINS(glue_test_mcp_tool(port, "kivo_create", args), "success");
    }
  }
  {
    /* Limits of -1 and 0 both return everything. The row with limit 2 shows that types are
       filtered before the limit applies: the six x entries are newer, yet metric1 and issue1 come
       back. An empty list of types matches nothing, while NULL matches all of them. */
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
      /* Each summary opens with its id, so this search finds one hit per entry. The pattern is 7
         characters long, which is the step to the start of the id. */
      while (at && (at = strstr(at, "{\"id\":\"")) != NULL) {
        char id[32];
        at += 7;
        sscanf(at, "%31[^\"]", id);
        if (ids[0]) strcat(ids, " ");
        strcat(ids, id);
      }
      /* Reported by hand and not with CHECK, so that the message gives the row and both lists of
         ids. */
      if (!list || strcmp(ids, listings[i].ids) != 0) {
        fprintf(stderr, "entry listing %zu: \"%s\", want \"%s\"\n", i, ids, listings[i].ids);
        ++glue_test_failures;
      }
      glue_free_string(list);
    }
  }
  /* The content is 20 characters long and comes back whole, so this preview mode leaves a text
     that short uncut. */
  EXPECT_CONTAINS(glue_get_entry_summaries("[\"note\"]", 1, "three_slice"), "\"content\":\"0123456789abcdefghij\"");
  CHECK(glue_get_entry_summaries("{\"note\":1}", 1, NULL) == NULL);
  EXPECT_ERROR("Invalid entry_types JSON: expected an array of entry type names");
  CHECK(glue_get_entry_summaries(NULL, 1, "middle") == NULL);
  EXPECT_ERROR("Invalid preview_mode 'middle'. Expected one of: three_slice, prefix");
  EXPECT_CONTAINS(glue_get_entry("note0"), "\"entry_type\":\"note\"");
  CHECK(glue_get_entry(NULL) == NULL);
  EXPECT_ERROR("glue_get_entry: entry_id is null");
  /* The byte c3 opens a two-byte sequence that never ends. This call tells null and bad encoding
     apart, where glue_get_node has one text for both. */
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

/* ---- moves ---- */

/* The "revision" of the move as glue_get_move shows it, into out (64 hex digits and the end). */
static void move_revision(const char* move_id, char out[65]) {
  char* move = glue_get_move(move_id);
  const char* at = move ? strstr(move, "\"revision\":\"") : NULL;
  CHECK(at != NULL);
  /* Set to an empty string first, so that a move without a usable revision leaves a terminated
     text and not leftover bytes. */
  out[0] = 0;
  if (at) {
    at += strlen("\"revision\":\"");
    const char* end = strchr(at, '"');
    /* The length is checked before the copy because out has room for exactly 64 digits and the
       terminator. */
    CHECK(end != NULL && end - at == 64);
    if (end && end - at == 64) {
      memcpy(out, at, 64);
      out[64] = 0;
    }
  }
  glue_free_string(move);
}

static void moves(void) {
  /* One block whose answer creates an action through a graph callback. */
  static const char* const create_move =
      "{\"id\":\"m1\",\"title\":\"T\",\"lede\":\"L\",\"context\":\"C\",\"link_to\":\"a1\",\"blocks\":"
      "\"[{\\\"type\\\":\\\"text\\\",\\\"id\\\":\\\"g\\\",\\\"content\\\":\\\"Go?\\\",\\\"on_response\\\":{\\\"mode\\\":\\\"deferred\\\","
      "\\\"callback\\\":{\\\"type\\\":\\\"graph\\\",\\\"operations\\\":[{\\\"op\\\":\\\"create_node\\\",\\\"id\\\":\\\"n-{value}\\\","
      "\\\"kind\\\":\\\"action\\\",\\\"name\\\":\\\"N {value}\\\"}]}}}]\"}";
  const uint16_t port = start_core_with_server();
  char* reply;
  CHECK(glue_create_node("{\"id\":\"a1\",\"kind\":\"action\",\"name\":\"Ship\"}") == HV_SUCCESS);
  reply = glue_test_mcp_tool(port, "kivo_create_move", create_move);
  CHECK(reply && strstr(reply, "\"isError\":true") == NULL);
  /* Prints the tool's reply when it reports an error, since the CHECK above would not show the
     reason. */
  if (reply && strstr(reply, "isError\":true")) fprintf(stderr, "kivo_create_move: %s\n", reply);
  free(reply);
  EXPECT_EVENTS("node_created {\"type\":\"node_created\",\"data\":{\"node_id\":\"a1\",\"kind\":\"action\"}}",
                "move_created {\"type\":\"move_created\",\"data\":{\"move_id\":\"m1\",\"agent_id\":null}}");

  EXPECT_CONTAINS(glue_get_moves(NULL), "[{\"id\":\"m1\",\"agent_id\":null,\"title\":\"T\",\"lede\":\"L\",\"context\":\"C\",\"blocks\":\"[{");
  EXPECT_TEXT(glue_get_moves("made"), "[]");
  EXPECT_CONTAINS(glue_get_pending_moves(), "\"id\":\"m1\"");
  EXPECT_CONTAINS(glue_get_move("m1"), "\"status\":\"pending\",\"created_at\":");
  EXPECT_TEXT(glue_get_move_subjects("m1"), "[{\"type\":\"ACTION\",\"id\":\"a1\"}]");
  /* What the user was shown: the answers below name it. */
  char revision[65];
  /* Taken now, before an agent edits the move; the refusals further down depend on this copy going
     stale. */
  move_revision("m1", revision);
  EXPECT_CONTAINS(glue_get_moves_about("action", "a1"), "\"id\":\"m1\"");
  CHECK(glue_get_moves_about("thing", "a1") == NULL);
  EXPECT_ERROR("glue_get_moves_about failed: Invalid argument: Invalid node type 'thing'");

  /* Argument texts. */
  CHECK(glue_get_move(NULL) == NULL);
  EXPECT_ERROR("glue_get_move: move_id is null or invalid");
  CHECK(glue_get_move_subjects("\xff") == NULL);
  EXPECT_ERROR("glue_get_move_subjects: move_id is null or invalid");
  CHECK(glue_get_moves_about(NULL, "a1") == NULL);
  EXPECT_ERROR("glue_get_moves_about: node_type is null or invalid");
  CHECK(glue_get_moves_about("action", NULL) == NULL);
  EXPECT_ERROR("glue_get_moves_about: node_id is null or invalid");
  /* Each of these calls has one bad argument and the rest valid, so the text can come from that
     argument alone. None of them may resolve the move or run its callback, as the steps below need
     it pending. */
  CHECK(glue_make_move(NULL, "user", NULL, NULL, revision) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_make_move: move_id is null or invalid");
  CHECK(glue_make_move("m1", NULL, NULL, NULL, revision) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_make_move: made_by is null or invalid");
  CHECK(glue_execute_block_callback("m1", "g", NULL, revision) == NULL);
  EXPECT_ERROR("glue_execute_block_callback: value is null or invalid");
  CHECK(glue_execute_block_callback("m1", NULL, "1", revision) == NULL);
  EXPECT_ERROR("glue_execute_block_callback: block_id is null or invalid");
  CHECK(glue_execute_block_callback("m1", "g", "1", NULL) == NULL);
  EXPECT_ERROR("glue_execute_block_callback: revision is null or invalid");
  CHECK(glue_delete_move(NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_delete_move: move_id is null or invalid");

  /* The block's callback through the application: once per answer. */
  EXPECT_CONTAINS(glue_execute_block_callback("m1", "g", "1", revision), "{\"success\":true,");
  /* The answer "1" fills {value} in the template "n-{value}", which gives the id n-1. */
  EXPECT_EVENTS("node_created {\"type\":\"node_created\",\"data\":{\"node_id\":\"n-1\",\"kind\":\"action\"}}");
  /* The repeated answer is no failure: a reply comes back, and its message says that the callback
     has run before. */
  EXPECT_CONTAINS(glue_execute_block_callback("m1", "g", "1", revision), "\"message\":\"Callback already ran for this answer\"");
  CHECK(glue_execute_block_callback("nope", "g", "1", revision) == NULL);
  EXPECT_ERROR("glue_execute_block_callback failed: Move 'nope' not found");
  /* The move exists but has no block zz, so this fails at a later step than the unknown move
     above. */
  CHECK(glue_execute_block_callback("m1", "zz", "1", revision) == NULL);
  EXPECT_ERROR_PREFIX("glue_execute_block_callback failed: ");

  /* An agent changes the move after the user saw it: the answer the user gives to what was shown
   * runs nothing and resolves nothing. */
  reply = glue_test_mcp_tool(port, "kivo_update_move",
                             "{\"id\":\"m1\",\"blocks\":\"[{\\\"type\\\":\\\"text\\\",\\\"id\\\":\\\"g\\\",\\\"content\\\":\\\"Other?\\\"}]\"}");
  CHECK(reply && strstr(reply, "\"isError\":true") == NULL);
  free(reply);
  forget_events();
  /* The answer is "2", which has not run yet, and the revision is the old one. The refusal
     therefore comes from the changed move and not from the once-per-answer rule. */
  CHECK(glue_execute_block_callback("m1", "g", "2", revision) == NULL);
  EXPECT_ERROR("glue_execute_block_callback failed: Move 'm1' changed since it was shown");
  CHECK(glue_make_move("m1", "user", NULL, "{\"g\":\"2\"}", revision) == HV_STORE_ERROR);
  EXPECT_ERROR("Move 'm1' changed since it was shown");
  /* Here a null revision is not a bad argument but a refusal to resolve, so the code is
     HV_STORE_ERROR and the text differs from the one for a stale revision. */
  CHECK(glue_make_move("m1", "user", NULL, "{\"g\":\"2\"}", NULL) == HV_STORE_ERROR);
  EXPECT_ERROR("Move 'm1' cannot be resolved without the revision that was shown");
  EXPECT_CONTAINS(glue_get_move("m1"), "\"status\":\"pending\"");
  /* No event means that the three refused answers neither created a node nor resolved the move. */
  EXPECT_NO_EVENTS();
  /* The user now sees the edited move, so its new revision is what the resolution below has to
     name. */
  move_revision("m1", revision);

  /* Resolution by the user; the answer that already ran is not run again. */
  CHECK(glue_make_move("m1", "user", NULL, "{\"g\":\"1\"}", revision) == HV_SUCCESS);
  /* One event is expected: the move is resolved, and no node_created for n-1 comes with it. */
  EXPECT_EVENTS("move_resolved {\"type\":\"move_resolved\",\"data\":{\"move_id\":\"m1\",\"status\":\"made\"}}");
  EXPECT_CONTAINS(glue_get_move("m1"), "\"status\":\"made\"");
  EXPECT_CONTAINS(glue_get_moves("made"), "\"made_by\":\"user\"");
  CHECK(glue_make_move("nope", "user", "held", NULL, revision) == HV_STORE_ERROR);
  EXPECT_ERROR("Failed to make move: Not found: Move 'nope' not found");

  CHECK(glue_delete_move("m1") == HV_SUCCESS);
  CHECK(glue_get_move("m1") == NULL);
  CHECK(glue_delete_move("m1") == HV_STORE_ERROR);
  EXPECT_ERROR_PREFIX("glue_delete_move failed: ");
  /* Deleting a move fires no event, unlike deleting a node or an entry. */
  EXPECT_NO_EVENTS();
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* ---- snapshots ---- */

static void staged_restore(void) {
  /* Both functions take a path and return an HvResult, so one table with a function pointer covers
     them. The last row names a path outside the snapshots folder, which must be refused whatever
     it holds. */
  static const struct {
    HvResult (*call)(const char*);
    const char* path;
    HvResult code;
    const char* error;
  } refused[] = {
      {glue_restore_snapshot, NULL, HV_INVALID_ARGUMENT, "snapshot_path is null"},
      {glue_restore_snapshot, "\xff", HV_INVALID_ARGUMENT, "Invalid UTF-8 snapshot_path"},
      {glue_restore_snapshot, "/nonexistent/x.kivo", HV_IO_ERROR, "Failed to restore snapshot: Snapshot file not found: /nonexistent/x.kivo"},
      {glue_delete_snapshot, NULL, HV_INVALID_ARGUMENT, "snapshot_path is null"},
      {glue_delete_snapshot, "/etc/hostname", HV_IO_ERROR, "Failed to delete snapshot: Cannot delete files outside snapshots directory"},
  };
  const char* root = glue_test_make_root();
  char* snapshot;
  size_t i;
  CHECK(glue_create_snapshot() == NULL);
  EXPECT_ERROR("Failed to access data dir: Halvory not initialized");
  CHECK(glue_init(root) == HV_SUCCESS);
  /* "kept" is made before the snapshot and "later" after it. Once the restore is in place, the
     first must be there and the second gone. */
  CHECK(glue_create_node("{\"id\":\"kept\",\"kind\":\"concept\",\"name\":\"Kept\"}") == HV_SUCCESS);
  snapshot = glue_create_snapshot();
  CHECK(snapshot && strstr(snapshot, "/snapshots/") && strstr(snapshot, ".kivo"));
  CHECK(glue_create_node("{\"id\":\"later\",\"kind\":\"concept\",\"name\":\"Later\"}") == HV_SUCCESS);
  EXPECT_CONTAINS(glue_list_snapshots(), "\"size_bytes\":");
  for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
    CHECK(refused[i].call(refused[i].path) == refused[i].code);
    EXPECT_ERROR(refused[i].error);
  }
  CHECK(glue_prune_snapshots(-1) == -1);
  EXPECT_ERROR("keep_count must be non-negative");
  CHECK(glue_restore_snapshot(snapshot) == HV_SUCCESS);
  /* Staging has already written its backup of the present state, so the restore itself can be
     undone. */
  EXPECT_CONTAINS(glue_list_snapshots(), "\"filename\":\"pre-restore-");
  /* The running core keeps its store until the next start. */
  EXPECT_CONTAINS(glue_get_node("later"), "\"id\":\"later\"");
  EXPECT_CONTAINS(glue_auto_snapshot(), "\"pruned\":");
  glue_free_string(snapshot);
  /* The core must let go of the root first, since the child process opens the same one. */
  CHECK(glue_deinit() == HV_SUCCESS);
  /* A new process is needed because the slot for a core stays filled after glue_deinit, so this
     one cannot start a second. */
  CHECK(glue_test_run_child("staged_restore_next", root) == 0);
}

/* The next process: its glue_init puts the staged restore in place before opening the store. */
static void staged_restore_next(void) {
  /* The root comes from the parent's glue_test_run_child call, so this scenario makes none of its
     own. */
  CHECK(glue_init(glue_test_argument()) == HV_SUCCESS);
  EXPECT_CONTAINS(glue_get_node("kept"), "\"id\":\"kept\"");
  /* The missing node proves that the graph was replaced by the snapshot's and not merged with it. */
  CHECK(glue_get_node("later") == NULL);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* ---- the relay tunnel ---- */

/* A token in cloudflared's form (base64 of {"a","t","s"}), which the stand-in accepts. */
#define TUNNEL_TOKEN "eyJhIjoiNmQ5YTEyM2I0NTZjNzg5ZDAxMmUzNDVmNjc4OWFiY2QiLCJ0IjoiMmI3ZjhjOWQtMGUxZi00YTJiLThjM2QtNGU1ZjZhN2I4YzlkIiwicyI6IlUwVkRVa1ZVIn0="
static const char* const kTunnelToken = TUNNEL_TOKEN;

static void tunnel(void) {
  /* Each row spoils one field and keeps the others valid. The blank username and the tab as a
     token show that white space is trimmed before the check for emptiness. */
  static const struct {
    const char* json;
    const char* error;
  } bad[] = {
      {NULL, "glue_tunnel_set_config: config_json is null or invalid"},
      {"{\"username\":\" \",\"tunnel_token\":\"t\",\"local_port\":8000,\"metrics_port\":9000,\"enabled\":true}",
       "glue_tunnel_set_config: username cannot be empty"},
      {"{\"username\":\"u\",\"tunnel_token\":\"\\t\",\"local_port\":8000,\"metrics_port\":9000,\"enabled\":true}",
       "glue_tunnel_set_config: tunnel_token cannot be empty"},
      {"{\"username\":\"u\",\"tunnel_token\":\"t\",\"local_port\":0,\"metrics_port\":9000,\"enabled\":true}",
       "glue_tunnel_set_config: local_port must be between 1 and 65535, got 0"},
      {"{\"username\":\"u\",\"tunnel_token\":\"t\",\"local_port\":8000,\"metrics_port\":70000,\"enabled\":true}",
       "glue_tunnel_set_config: metrics_port must be between 1 and 65535, got 70000"},
  };
  const char* root = glue_test_make_root();
  char dir[1024], path[2048], target[2048], config[512];
  const char* old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
  /* Room for the folder, a colon, the old PATH and the terminator. */
  char* new_path = malloc(strlen(old_path) + sizeof dir + 2);
  char* record = NULL;
  int pid = 0, tries;
  size_t i;
  /* The fake program on PATH, its control folder with SIGTERM ignored. */
  snprintf(dir, sizeof dir, "%.1000s", root);
  *strrchr(dir, '/') = '\0'; /* beside the data root */
  strcat(dir, "/bin");
  mkdir(dir, 0700);
  snprintf(path, sizeof path, "%s/cloudflared", dir);
  CHECK(symlink(glue_test_path(target, sizeof target, glue_test_binary_dir, "testing/programs/fake_cloudflared/bin/cloudflared"),
                path) == 0);
  sprintf(new_path, "%s:%s", dir, old_path);
  /* The environment is set before the tunnel starts because a child process inherits it at its
     start. setenv copies the text, so the buffer can be freed at once. */
  setenv("PATH", new_path, 1);
  free(new_path);
  setenv("FAKE_CLOUDFLARED_DIR", dir, 1);
  snprintf(path, sizeof path, "%s/ignore_term", dir);
  {
    FILE* f = fopen(path, "w");
    CHECK(f != NULL);
    if (f) fclose(f);
  }

  CHECK(glue_tunnel_status() == NULL);
  EXPECT_ERROR("Runtime not initialized: Halvory not initialized");
  CHECK(glue_tunnel_start() == HV_NOT_INITIALIZED);
  CHECK(glue_init(root) == HV_SUCCESS);
  /* The error is cleared so that NULL together with no text can be read as "nothing stored" and
     not as a failure. */
  glue_clear_last_error();
  CHECK(glue_tunnel_get_config() == NULL);
  EXPECT_ERROR(NULL);
  EXPECT_CONTAINS(glue_tunnel_status(), "{\"state\":\"stopped\"");
  CHECK(glue_tunnel_start() != HV_SUCCESS);
  EXPECT_ERROR("glue_tunnel_start failed: Tunnel is not configured yet");
  for (i = 0; i < sizeof bad / sizeof bad[0]; ++i) {
    CHECK(glue_tunnel_set_config(bad[i].json) == HV_INVALID_ARGUMENT);
    EXPECT_ERROR(bad[i].error);
  }
  /* Kept out of the table because the end of the message is the JSON parser's own, so just the
     prefix is compared. */
  CHECK(glue_tunnel_set_config("{") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR_PREFIX("glue_tunnel_set_config: invalid JSON payload: ");
  /* The spaces around the username and the token must be gone when the configuration is read back.
     The metrics port is one that is free now, so runs side by side do not collide. */
  snprintf(config, sizeof config,
           "{\"username\":\" u \",\"tunnel_token\":\" %s \",\"local_port\":8000,\"metrics_port\":%u,\"enabled\":false}",
           kTunnelToken, (unsigned)glue_test_free_port());
  CHECK(glue_tunnel_set_config(config) == HV_SUCCESS);
  EXPECT_CONTAINS(glue_tunnel_get_config(), "{\"username\":\"u\",\"tunnel_token\":\"" TUNNEL_TOKEN "\",\"local_port\":8000,");

  /* The stored configuration says "enabled":false, yet an explicit start is expected to work. */
  CHECK(glue_tunnel_start() == HV_SUCCESS);
  snprintf(path, sizeof path, "%s/record.txt", dir);
  /* The child writes its record some time after the start returns. Up to 1000 tries with pauses of
     10 ms allow it about ten seconds. */
  for (tries = 0; tries < 1000 && !(record = glue_test_read_file(path)); ++tries) usleep(10000);
  /* Takes the child's pid for the check at the end, and shows that the token reached the program
     through its environment. */
  CHECK(record && sscanf(record, "pid %d", &pid) == 1 && strstr(record, "\nenv TUNNEL_TOKEN=" TUNNEL_TOKEN "\n"));
  free(record);
  EXPECT_CONTAINS(glue_tunnel_status(), "\"username\":\"u\"");
  /* Clearing works while the tunnel is running and does not stop it; that is left to glue_deinit. */
  CHECK(glue_tunnel_clear_config() == HV_SUCCESS);
  CHECK(glue_tunnel_get_config() == NULL);

  /* The stop reaps even a program that ignores SIGTERM. */
  CHECK(glue_deinit() == HV_SUCCESS);
  /* Signal 0 sends nothing and just asks whether the process exists. An unreaped child would still
     be found, so ESRCH shows that it was waited for. The test for pid > 0 matters because kill(0,
     0) would ask about the caller's own process group. */
  CHECK(pid > 0 && kill(pid, 0) == -1 && errno == ESRCH);
}

/* ---- no deadlock between the application's callbacks and glue_ calls ---- */

static pthread_mutex_t loop_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t loop_changed = PTHREAD_COND_INITIALIZER;
/* Both flags are guarded by loop_lock. They are set once and not reset, which works because each
   scenario has a process of its own. */
static int callback_entered = 0, loop_free = 0;

/* Waits (bounded) until the "main loop" lets it go, as a callback that hops to the main thread. */
static void wait_for_main_loop(void) {
  struct timespec until;
  /* pthread_cond_timedwait takes an absolute time, by default on this same clock, so the 60
     seconds are added to the present time. */
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 60;
  pthread_mutex_lock(&loop_lock);
  callback_entered = 1;
  pthread_cond_broadcast(&loop_changed);
  /* The flag is tested again after each wake-up because a condition variable may wake without
     cause. A timeout returns nonzero and ends the loop, so a deadlock shows as a failed check and
     not as a hang. */
  while (!loop_free && pthread_cond_timedwait(&loop_changed, &loop_lock, &until) == 0) {
  }
  pthread_mutex_unlock(&loop_lock);
}

/* Makes sure the callback is really waiting before the scenario goes on; without it the stop or
   restart could run first and test nothing. */
static void wait_until_entered(void) {
  pthread_mutex_lock(&loop_lock);
  while (!callback_entered) pthread_cond_wait(&loop_changed, &loop_lock);
  pthread_mutex_unlock(&loop_lock);
}

static void free_main_loop(void) {
  pthread_mutex_lock(&loop_lock);
  loop_free = 1;
  pthread_cond_broadcast(&loop_changed);
  pthread_mutex_unlock(&loop_lock);
}

static char* bridge_on_main_loop(const char* command, const char* payload) {
  /* Three bytes hold "{}" and its terminator. The reply is malloc'd because the core takes it over
     and frees it. */
  char* reply = malloc(3);
  (void)command;
  (void)payload;
  wait_for_main_loop();
  strcpy(reply, "{}");
  return reply;
}

/* Filled by the main thread before the request thread starts; reply is read after the join, so it
   needs no lock. */
typedef struct {
  char url[256];
  char token[256];
  char* reply;
  volatile int done;
} CliCall;

static void* post_navigation(void* arg) {
  CliCall* call = (CliCall*)arg;
  long status = 0;
  call->reply = glue_test_http("POST", call->url, call->token, "{\"widget\":\"roster\"}", &status);
  call->done = 1;
  return NULL;
}

/* A /cli command waits on a bridge callback that waits on the main loop, while that loop stops the
 * server and then the core: both return without waiting for the callback. */
static void bridge_waits_end_on_stop(void) {
  const uint16_t port = start_core_with_server();
  char path[4096];
  char* token;
  CliCall call;
  pthread_t thread;
  /* Zeroed so that reply is NULL and done is 0 if the thread never gets to set them. */
  memset(&call, 0, sizeof call);
  /* The /cli routes want the token that the core keeps in its data root, so the test reads it from
     there as a local client would. */
  snprintf(path, sizeof path, "%s/cli-token", glue_test_root_data());
  token = glue_test_read_file(path);
  CHECK(token != NULL);
  snprintf(call.token, sizeof call.token, "%s", token ? token : "");
  free(token);
  snprintf(call.url, sizeof call.url, "http://127.0.0.1:%u/cli/system/navigate/widget", (unsigned)port);
  glue_register_app_bridge(bridge_on_main_loop);
  CHECK(pthread_create(&thread, NULL, post_navigation, &call) == 0);
  wait_until_entered();

  /* The callback is still waiting here, as free_main_loop has not been called. A stop that waited
     for it would be held up until the 60 seconds ran out. */
  CHECK(glue_stop_mcp_server() == HV_SUCCESS);
  CHECK(glue_get_mcp_port() == 0);
  /* The request ends although its callback has not returned: the stop cancels the wait, and the
     client gets the "cancelled" text checked below. */
  pthread_join(thread, NULL);
  CHECK(call.done);
  EXPECT_CONTAINS(call.reply ? strcpy(malloc(strlen(call.reply) + 1), call.reply) : NULL,
                  "App bridge command 'navigate.widget' cancelled");
  free(call.reply);
  CHECK(glue_deinit() == HV_SUCCESS);
  free_main_loop(); /* the callback returns late; the core frees its reply */
}

static volatile int restart_done = 0;

static void block_on_main_loop(const char* name, const char* payload) {
  /* Just the one node holds its callback up, so other events pass through without waiting. */
  if (strcmp(name, "node_created") == 0 && strstr(payload, "\"block-me\"")) wait_for_main_loop();
}

static void* create_blocked_node(void* arg) {
  free(glue_test_mcp_tool(*(uint16_t*)arg, "kivo_create", "{\"entity_type\":\"concept\",\"data\":{\"id\":\"block-me\",\"name\":\"B\"}}"));
  return NULL;
}

static void* restart_server(void* arg) {
  (void)arg;
  /* The server is already running, so this start replaces it and first has to drain the request
     that is held in the callback. */
  CHECK(glue_start_mcp_server(0) == HV_SUCCESS);
  restart_done = 1;
  return NULL;
}

/* While a restart drains a request held in an event callback, the port reads at once. */
static void port_read_never_waits(void) {
  uint16_t port = start_core_with_server();
  pthread_t request, restart;
  int tries;
  /* Takes the place of the recorder that start_core_with_server registered. */
  CHECK(glue_register_event_callback(block_on_main_loop) == HV_SUCCESS);
  CHECK(pthread_create(&request, NULL, create_blocked_node, &port) == 0);
  wait_until_entered();
  CHECK(pthread_create(&restart, NULL, restart_server, NULL) == 0);
  /* Polls until the restart has taken the old port away. With 100 microseconds between reads,
     100000 tries allow at least ten seconds. */
  for (tries = 0; tries < 100000 && glue_get_mcp_port() != 0; ++tries) usleep(100);
  CHECK(glue_get_mcp_port() == 0);
  CHECK(!restart_done); /* the restart is still draining: the reads did not wait for it */
  /* Must come before the joins: the request cannot finish while its callback waits, and the
     restart waits for the request. */
  free_main_loop();
  pthread_join(request, NULL);
  pthread_join(restart, NULL);
  CHECK(glue_get_mcp_port() != 0);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* ---- errors per thread ---- */

static void* fail_on_other_thread(void* out) {
  char** text = (char**)out;
  /* Uses a different mistake from the main thread's, so the two texts cannot be confused. */
  CHECK(glue_init(NULL) == HV_INVALID_ARGUMENT);
  *text = glue_get_last_error();
  return NULL;
}

static void errors_per_thread(void) {
  pthread_t thread;
  char* other = NULL;
  /* Set before the other thread runs. If the error were shared by the process, the last check
     would find the other thread's text in its place. */
  CHECK(glue_init("/tmp/\xff") == HV_INVALID_ARGUMENT);
  CHECK(pthread_create(&thread, NULL, fail_on_other_thread, &other) == 0);
  pthread_join(thread, NULL);
  EXPECT_TEXT(other, "glue_init: data_dir is null");
  EXPECT_ERROR("glue_init: invalid UTF-8 path: invalid utf-8 sequence of 1 bytes from index 5");
}

/* Scenarios are chosen by name. staged_restore_next has to be listed too, as staged_restore starts
   it by that name in a child process, and it needs the root as its argument. */
static const GlueScenario scenarios[] = {
    {"before_init", before_init},
    {"init_and_deinit", init_and_deinit},
    {"errors_per_thread", errors_per_thread},
    {"graph_and_entries", graph_and_entries},
    {"moves", moves},
    {"staged_restore", staged_restore},
    {"staged_restore_next", staged_restore_next},
    {"tunnel", tunnel},
    {"bridge_waits_end_on_stop", bridge_waits_end_on_stop},
    {"port_read_never_waits", port_read_never_waits},
};

int main(int argc, char** argv) { return glue_test_main(argc, argv, scenarios, sizeof scenarios / sizeof scenarios[0]); }
