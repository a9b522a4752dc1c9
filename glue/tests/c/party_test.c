/* Party and inference streams, sessions and content driven through glue.h on a real kivo.db, with
 * model agents answering from the fake model API: one scenario per process. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "party_fakes.h"
#include "support.h"

/* ---- one stream's events ---- */

#define MAX_STREAM_EVENTS 4096
typedef struct {
  pthread_mutex_t lock;
  pthread_cond_t changed;
  char* events[MAX_STREAM_EVENTS];
  int count;
  int terminals;
  int on_calling_thread;
  uint64_t cancel_id; /* when set, the callback cancels this stream at its first event */
  uint64_t cancel_at_end; /* when set, the callback cancels this stream at its terminal event */
  int cancel_at_end_result; /* what that cancel returned: 1, 0, or -1 when none was made */
  pthread_t caller;
} Recorder;

static void recorder_init(Recorder* r) {
  memset(r, 0, sizeof *r);
  pthread_mutex_init(&r->lock, NULL);
  pthread_cond_init(&r->changed, NULL);
  r->caller = pthread_self();
  r->cancel_at_end_result = -1;
}

static int is_terminal(const char* e) {
  return strstr(e, "\"type\":\"round_completed\"") || strstr(e, "\"note\":\"Cancelled\"") || strcmp(e, "\"Done\"") == 0 ||
         strncmp(e, "{\"type\":\"error\"", 15) == 0 || strstr(e, "Party round failed") || strstr(e, "Private invocation failed") ||
         strstr(e, "\"note\":\"Inference client not initialized\"") || strstr(e, "\"note\":\"Invalid ");
}

static void record(const char* event_json, void* user_data) {
  Recorder* r = user_data;
  uint64_t cancel = 0, cancel_at_end = 0;
  pthread_mutex_lock(&r->lock);
  if (r->count < MAX_STREAM_EVENTS) r->events[r->count++] = strdup(event_json);
  if (is_terminal(event_json)) ++r->terminals;
  if (pthread_equal(pthread_self(), r->caller)) ++r->on_calling_thread;
  cancel = r->cancel_id;
  r->cancel_id = 0;
  if (is_terminal(event_json)) {
    cancel_at_end = r->cancel_at_end;
    r->cancel_at_end = 0;
  }
  /* The result is in before the waiter learns of the end. */
  if (cancel_at_end) r->cancel_at_end_result = glue_inference_cancel(cancel_at_end) ? 1 : 0;
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->lock);
  /* A callback may cancel its own stream: no lock of the core is held while it runs. */
  if (cancel) CHECK(glue_inference_cancel(cancel));
}

/* Waits until the stream has ended (60 s at most, a guard against a hang, not a measurement). */
static void wait_terminal(Recorder* r) {
  struct timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += 60;
  pthread_mutex_lock(&r->lock);
  while (r->terminals == 0) {
    if (pthread_cond_timedwait(&r->changed, &r->lock, &until) == ETIMEDOUT) break;
  }
  pthread_mutex_unlock(&r->lock);
  CHECK(r->terminals == 1);
}

static const char* last_event(Recorder* r) { return r->count ? r->events[r->count - 1] : "(none)"; }

static int count_containing(Recorder* r, const char* needle) {
  int i, n = 0;
  for (i = 0; i < r->count; ++i) n += strstr(r->events[i], needle) != NULL;
  return n;
}

static void recorder_free(Recorder* r) {
  int i;
  for (i = 0; i < r->count; ++i) free(r->events[i]);
  r->count = 0;
}

#define EXPECT_STR(got, want)                                                                \
  do {                                                                                       \
    if (strcmp((got), (want)) != 0) {                                                        \
      fprintf(stderr, "%s:%d: got %s\n  want %s\n", __FILE__, __LINE__, (got), (want));     \
      ++glue_test_failures;                                                                  \
    }                                                                                        \
  } while (0)

/* The path of a golden file of glue/tests/goldens (valid until the next call). */
static const char* golden(const char* name) {
  static char path[4096];
  char rel[256];
  snprintf(rel, sizeof rel, "glue/tests/goldens/%s", name);
  return glue_test_path(path, sizeof path, glue_test_source_dir, rel);
}

/* The events equal the golden file's lines, in order. */
static void expect_golden(Recorder* r, const char* golden_path) {
  char* golden = glue_test_read_file(golden_path);
  char* line;
  char* save = NULL;
  int i = 0;
  CHECK(golden != NULL);
  if (!golden) return;
  for (line = strtok_r(golden, "\n", &save); line; line = strtok_r(NULL, "\n", &save), ++i) {
    if (i < r->count) EXPECT_STR(r->events[i], line);
  }
  CHECK(i == r->count);
  for (; i < r->count; ++i) fprintf(stderr, "unexpected event: %s\n", r->events[i]);
  free(golden);
}

/* The events naming `agent` equal the golden file's lines, in order. */
static void expect_golden_agent(Recorder* r, const char* agent, const char* golden_path) {
  char* golden = glue_test_read_file(golden_path);
  char needle[128];
  char* line;
  char* save = NULL;
  int i = 0;
  CHECK(golden != NULL);
  if (!golden) return;
  snprintf(needle, sizeof needle, "\"agent_id\":\"%s\"", agent);
  for (line = strtok_r(golden, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
    while (i < r->count && !strstr(r->events[i], needle)) ++i;
    if (i == r->count) {
      fprintf(stderr, "golden line missing: %s\n", line);
      ++glue_test_failures;
      break;
    }
    EXPECT_STR(r->events[i], line);
    ++i;
  }
  while (i < r->count && !strstr(r->events[i], needle)) ++i;
  CHECK(i == r->count);
  free(golden);
}

/* ---- the application's keychain ---- */

static pthread_mutex_t keys_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_t main_thread;
static int key_reads = 0, key_reads_on_main = 0;

static char* keychain_get(const char* key) {
  pthread_mutex_lock(&keys_lock);
  ++key_reads;
  if (pthread_equal(pthread_self(), main_thread)) ++key_reads_on_main;
  pthread_mutex_unlock(&keys_lock);
  if (strcmp(key, "fake-api") == 0) return strdup("sk-callback-only");
  return NULL;
}

static bool keychain_set(const char* key, const char* value) {
  (void)key;
  (void)value;
  return true;
}

/* ---- a party on the fake model API ---- */

static char session[64];
/* A request to the fake API, made by start_party (read by many threads, written before them). */
static char request_text[1024];

static void sql(const char* root, const char* text) {
  char path[4096];
  sqlite3* db = NULL;
  char* error = NULL;
  snprintf(path, sizeof path, "%s/kivo.db", root);
  CHECK(sqlite3_open(path, &db) == SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  if (sqlite3_exec(db, text, NULL, NULL, &error) != SQLITE_OK) {
    fprintf(stderr, "sql failed: %s\n", error ? error : "?");
    ++glue_test_failures;
  }
  sqlite3_free(error);
  sqlite3_close(db);
}

/* glue_init on a new root; two model agents (Ada, Bob) and a moderator (Mod) answering from the
 * fake API with `reply` in `pieces` deltas, seated in a new session. */
static const char* root_of_party = NULL;
static const char* start_party(const char* reply, size_t pieces) {
  const char* root = glue_test_make_root();
  root_of_party = root;
  const char* base = party_fake_api_start(reply, pieces);
  char text[2048];
  char* id;
  main_thread = pthread_self();
  snprintf(request_text, sizeof request_text,
           "{\"model\":{\"backend\":\"openai\",\"name\":\"m1\",\"endpoint\":\"%s\",\"auth_provider\":\"fake-api\"},"
           "\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]}]}",
           base);
  CHECK(glue_init(root) == HV_SUCCESS);
  snprintf(text, sizeof text,
           "INSERT INTO compute_providers (id, name) VALUES ('fakeprov', 'Fake');"
           "INSERT INTO compute_access_modes (id, provider_id, name, api_format) VALUES ('fake-api', 'fakeprov', 'api', 'Responses');"
           "UPDATE compute_providers SET active_mode_id = 'fake-api' WHERE id = 'fakeprov';"
           "INSERT INTO agents (id, name, provider_id, backend_model, backend_endpoint) VALUES"
           " ('a-ada', 'Ada', 'fakeprov', 'm1', '%s'), ('a-bob', 'Bob', 'fakeprov', 'm1', '%s'), ('a-mod', 'Mod', 'fakeprov', 'm1', '%s');",
           base, base, base);
  sql(root, text);
  id = glue_party_create_session();
  CHECK(id != NULL);
  snprintf(session, sizeof session, "%s", id ? id : "");
  glue_free_string(id);
  CHECK(glue_party_seat_agent(session, "a-ada") == HV_SUCCESS);
  CHECK(glue_party_seat_agent(session, "a-bob") == HV_SUCCESS);
  CHECK(glue_party_set_moderator(session, "a-mod") == HV_SUCCESS);
  return root;
}

static const char* inference_request(void) { return request_text; }

/* ---- scenarios ---- */

/* Streams that do not start: the reason goes out as one event on the calling thread and stays as
 * the last error; the id is 0. */
static void not_started(void) {
  Recorder r;
  int i;
  struct {
    const char *session, *content, *attachments;
    const char *note, *error;
  } cases[] = {
      {NULL, "hi", NULL, "Invalid session_id", "session_id is null"},
      {" \n", "hi", NULL, "Invalid session_id", "session_id is empty"},
      {"\xff", "hi", NULL, "Invalid session_id", "Invalid UTF-8 in session_id"},
      {"s", NULL, NULL, "Invalid content", "content is null"},
      {"s", "  ", NULL, "Invalid content", "content is empty"},
      {"s", "hi", "[{]", NULL, "Invalid attachments: Invalid attachments_json payload: *"},
      {"s", "hi", "[{\"path\":\" \"}]", NULL, "Invalid attachments: Attachment path cannot be empty"},
      {"nope", "hi", NULL, NULL, "Party round failed: Self participant missing for conversation nope"},
  };
  struct {
    const char *request, *error;
  } requests[] = {
      {NULL, "Invalid request JSON"},
      {"\xff", "Invalid request JSON"},
      {"{\"messages\":[]}", "Invalid request: missing field `model`"},
      {"{\"model\":{\"backend\":\"openai\",\"name\":\"m\"},\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"video\"}]}]}",
       "Invalid request: Unknown content block type: video"},
  };

  /* A NULL callback: nothing to report through. */
  CHECK(glue_party_send_message("s", "hi", NULL, NULL, NULL, NULL) == 0);
  EXPECT_ERROR("callback is null");
  CHECK(glue_inference_stream("{}", NULL, NULL) == 0);
  EXPECT_ERROR("callback is null");

  /* No inference client yet. */
  recorder_init(&r);
  CHECK(glue_party_send_message("s", "hi", NULL, NULL, record, &r) == 0);
  CHECK(glue_party_invoke_in_private("s", "a", "hi", NULL, NULL, record, &r) == 0);
  CHECK(glue_inference_stream("{}", record, &r) == 0);
  CHECK(r.count == 3 && r.on_calling_thread == 3);
  EXPECT_STR(r.events[0], "{\"type\":\"moderator_note\",\"note\":\"Inference client not initialized\"}");
  EXPECT_STR(r.events[1], "{\"type\":\"moderator_note\",\"note\":\"Inference client not initialized\"}");
  EXPECT_STR(r.events[2], "{\"type\":\"error\",\"error\":{\"message\":\"Inference client not initialized\",\"type\":\"inference_error\"}}");
  EXPECT_ERROR("Inference client not initialized");
  CHECK(!glue_inference_is_ambrel_available());
  EXPECT_ERROR("Inference client not initialized");
  recorder_free(&r);

  /* The client, once; a second init keeps the first and sets no error. */
  glue_clear_last_error();
  CHECK(glue_inference_init(keychain_get, keychain_set));
  CHECK(!glue_inference_init(keychain_get, keychain_set));
  EXPECT_ERROR(NULL);

  /* No core yet. */
  CHECK(glue_inference_stream(inference_request(), record, &r) == 0);
  EXPECT_ERROR("Runtime error: Halvory not initialized");
  CHECK(glue_party_send_message("s", "hi", NULL, NULL, record, &r) == 0);
  EXPECT_ERROR("Party round failed: Halvory not initialized");
  EXPECT_STR(r.events[1], "{\"type\":\"moderator_note\",\"note\":\"Party round failed: Halvory not initialized\"}");
  recorder_free(&r);

  start_party("ok", 1);
  for (i = 0; i < (int)(sizeof cases / sizeof cases[0]); ++i) {
    const char* error = cases[i].error;
    const size_t n = strlen(error);
    char* last;
    recorder_init(&r);
    CHECK(glue_party_send_message(cases[i].session, cases[i].content, NULL, cases[i].attachments, record, &r) == 0);
    CHECK(r.count == 1 && r.on_calling_thread == 1);
    last = glue_get_last_error();
    if (!last || (error[n - 1] == '*' ? strncmp(last, error, n - 1) != 0 : strcmp(last, error) != 0)) {
      fprintf(stderr, "case %d: last error %s, want %s\n", i, last ? last : "(none)", error);
      ++glue_test_failures;
    }
    /* The note carries the argument's name, or the same text as the last error. */
    CHECK(strstr(r.events[0], cases[i].note ? cases[i].note : last) != NULL);
    glue_free_string(last);
    recorder_free(&r);
  }
  recorder_init(&r);
  CHECK(glue_party_invoke_in_private(session, NULL, "hi", NULL, NULL, record, &r) == 0);
  EXPECT_ERROR("agent_id is null");
  EXPECT_STR(r.events[0], "{\"type\":\"moderator_note\",\"note\":\"Invalid agent_id\"}");
  recorder_free(&r);
  for (i = 0; i < (int)(sizeof requests / sizeof requests[0]); ++i) {
    recorder_init(&r);
    CHECK(glue_inference_stream(requests[i].request, record, &r) == 0);
    EXPECT_ERROR(requests[i].error);
    CHECK(r.count == 1 && strstr(r.events[0], requests[i].error) != NULL);
    recorder_free(&r);
  }
  /* Only the refusal after registering (the unknown session) took an id; it is never reused. */
  recorder_init(&r);
  CHECK(glue_inference_stream(inference_request(), record, &r) == 2);
  CHECK(glue_party_cancel(1) == HV_INVALID_ARGUMENT);
  wait_terminal(&r);
  recorder_free(&r);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* A round of two model agents and a moderator: the moderator follows up once, "round_completed"
 * is the last event and comes once; the key came only through the keychain callback, read on core
 * threads. */
static void round_completes(void) {
  Recorder r;
  uint64_t id;
  start_party("hello there", 2);
  CHECK(glue_inference_init(keychain_get, keychain_set));
  recorder_init(&r);
  id = glue_party_send_message(session, "  Hi all \n", NULL, NULL, record, &r);
  CHECK(id == 1);
  wait_terminal(&r);
  EXPECT_CONTAINS(strdup(last_event(&r)), "{\"type\":\"round_completed\",\"session_id\":\"");
  CHECK(count_containing(&r, "\"type\":\"round_completed\"") == 1);
  CHECK(r.on_calling_thread == 0);
  /* Golden events of one agent's turn. */
  CHECK(count_containing(&r, "{\"type\":\"agent_invoke_started\",\"agent_id\":\"a-ada\",\"agent_name\":\"Ada\"}") == 1);
  CHECK(count_containing(&r, "{\"type\":\"agent_invoke_started\",\"agent_id\":\"a-bob\",\"agent_name\":\"Bob\"}") == 1);
  CHECK(count_containing(&r, "{\"type\":\"agent_invoke_started\",\"agent_id\":\"a-mod\",\"agent_name\":\"Mod\"}") == 1);
  /* One agent's events in order, as the golden file has them (agents of a wave run at once, so
   * only each agent's own order is fixed); the others' turns have as many events. */
  expect_golden_agent(&r, "a-ada", golden("party_round_agent.jsonl"));
  CHECK(count_containing(&r, "\"agent_id\":\"a-bob\"") == count_containing(&r, "\"agent_id\":\"a-ada\""));
  CHECK(count_containing(&r, "\"agent_id\":\"a-mod\"") == count_containing(&r, "\"agent_id\":\"a-ada\""));
  /* The stream's id is gone once it ended. */
  {
    struct timespec pause = {0, 20 * 1000 * 1000};
    int tries = 0;
    while (glue_party_cancel(id) == HV_SUCCESS && tries++ < 250) nanosleep(&pause, NULL);
  }
  CHECK(glue_party_cancel(id) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("Stream handle 1 not found");
  pthread_mutex_lock(&keys_lock);
  CHECK(key_reads > 0 && key_reads_on_main == 0);
  pthread_mutex_unlock(&keys_lock);
  if (glue_test_failures) {
    int i;
    for (i = 0; i < r.count; ++i) fprintf(stderr, "event: %s\n", r.events[i]);
  }
  recorder_free(&r);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* A cancel mid-round: "Cancelled" is the last event, nothing follows (also not after the held
 * answers are released and the core stopped). A callback cancelling its own stream works too. */
static void cancel_mid_round(void) {
  Recorder r, own;
  uint64_t id, own_id;
  int before;
  start_party("late", 1);
  CHECK(glue_inference_init(keychain_get, keychain_set));
  party_fake_api_hold(1);
  recorder_init(&r);
  id = glue_party_send_message(session, "hi", NULL, NULL, record, &r);
  CHECK(id != 0);
  party_fake_api_wait_requests(1);
  CHECK(glue_party_cancel(id) == HV_SUCCESS);
  wait_terminal(&r);
  EXPECT_STR(last_event(&r), "{\"type\":\"moderator_note\",\"note\":\"Cancelled\"}");

  recorder_init(&own);
  own_id = glue_party_invoke_in_private(session, "a-ada", "hi", NULL, NULL, record, &own);
  CHECK(own_id == id + 1);
  pthread_mutex_lock(&own.lock);
  own.cancel_id = own_id;
  pthread_mutex_unlock(&own.lock);
  wait_terminal(&own);
  EXPECT_STR(last_event(&own), "{\"type\":\"moderator_note\",\"note\":\"Cancelled\",\"about_agent_id\":\"a-ada\"}");

  party_fake_api_hold(0);
  pthread_mutex_lock(&r.lock);
  before = r.count;
  pthread_mutex_unlock(&r.lock);
  CHECK(glue_deinit() == HV_SUCCESS);
  CHECK(r.count == before && r.terminals == 1 && own.terminals == 1);
  recorder_free(&r);
  recorder_free(&own);
}

/* Leaving the session mid-round: the round stops with its line saying so, on the stream and kept in
 * the session, before the stream's own cancel ends it. A bad session id is refused; one with no
 * round is no error. */
static void leave_mid_round(void) {
  Recorder r;
  uint64_t id;
  start_party("left", 1);
  CHECK(glue_inference_init(keychain_get, keychain_set));
  CHECK(glue_party_leave_session(NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("session_id is null");
  CHECK(glue_party_leave_session(session) == HV_SUCCESS);
  party_fake_api_hold(1);
  recorder_init(&r);
  id = glue_party_send_message(session, "hi", NULL, NULL, record, &r);
  CHECK(id != 0);
  party_fake_api_wait_requests(1);
  CHECK(glue_party_leave_session(session) == HV_SUCCESS);
  CHECK(glue_party_cancel(id) == HV_SUCCESS);
  party_fake_api_hold(0);
  wait_terminal(&r);
  CHECK(count_containing(&r, "\"note\":\"Stopped when you left the session: ") == 1);
  CHECK(count_containing(&r, "\"note\":\"Stopped by you") == 0);
  if (glue_test_failures) {
    int i;
    for (i = 0; i < r.count; ++i) fprintf(stderr, "event: %s\n", r.events[i]);
  }
  recorder_free(&r);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* One agent answers privately: its events, "round_completed" last. */
static void private_invocation(void) {
  Recorder r;
  start_party("just us", 1);
  CHECK(glue_inference_init(keychain_get, keychain_set));
  recorder_init(&r);
  CHECK(glue_party_invoke_in_private(session, "a-bob", "psst", "  ", NULL, record, &r) == 1);
  wait_terminal(&r);
  EXPECT_CONTAINS(strdup(last_event(&r)), "\"type\":\"round_completed\"");
  CHECK(count_containing(&r, "{\"type\":\"text_delta\",\"agent_id\":\"a-bob\",\"text\":\"just us\"}") == 1);
  CHECK(count_containing(&r, "\"agent_id\":\"a-ada\"") == 0);
  recorder_free(&r);
  /* An agent that is not seated: the failure is the stream's one terminal event. */
  recorder_init(&r);
  CHECK(glue_party_invoke_in_private(session, "a-zed", "psst", NULL, NULL, record, &r) == 2);
  wait_terminal(&r);
  EXPECT_CONTAINS(strdup(last_event(&r)), "Private invocation failed: ");
  recorder_free(&r);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* Inference on the fake model API: response events in order, "Done" last; a cancel gives the
 * error event "Cancelled". */
static void inference_streams(void) {
  Recorder r;
  uint64_t id;
  char* models;
  start_party("ok", 1);
  CHECK(glue_inference_init(keychain_get, keychain_set));
  CHECK(glue_inference_has_credential("fake-api"));
  CHECK(!glue_inference_has_credential("openai"));
  CHECK(!glue_inference_has_credential(NULL));
  EXPECT_ERROR("Invalid UTF-8 in backend string");
  recorder_init(&r);
  /* A cancel at the terminal event, while the stream's thread is still in the registry, finds the
   * stream ended: there is nothing left to stop. */
  r.cancel_at_end = 1;
  CHECK(glue_inference_stream(inference_request(), record, &r) == 1);
  wait_terminal(&r);
  CHECK(r.cancel_at_end_result == 0);
  EXPECT_STR(last_event(&r), "\"Done\"");
  expect_golden(&r, golden("inference_stream.jsonl"));
  recorder_free(&r);

  party_fake_api_hold(1);
  recorder_init(&r);
  id = glue_inference_stream(inference_request(), record, &r);
  CHECK(id == 2);
  party_fake_api_wait_requests(party_fake_api_requests());
  CHECK(glue_inference_cancel(id));
  wait_terminal(&r);
  EXPECT_STR(last_event(&r), "{\"type\":\"error\",\"error\":{\"message\":\"Cancelled\",\"type\":\"inference_error\"}}");
  party_fake_api_hold(0);
  recorder_free(&r);
  CHECK(!glue_inference_cancel(99));
  EXPECT_ERROR("Stream handle 99 not found");

  /* The local engine is not connected here. */
  CHECK(!glue_inference_is_ambrel_available());
  models = glue_inference_list_models("Ambrel", "responses");
  CHECK(models == NULL);
  EXPECT_ERROR("Ambrel not connected");
  CHECK(glue_inference_list_models(" ", "responses") == NULL);
  EXPECT_ERROR("Backend/provider must not be empty");

  /* The catalog's API model id, the provider matched without case or surrounding spaces. */
  sql(root_of_party, "INSERT INTO models (id, provider, family, display_name, capabilities)"
      " VALUES ('mv1', 'fakeprov', 'f', 'M', '{}');"
      "INSERT INTO model_catalog (model_version_id, provider_id, api_model_id) VALUES ('mv1', 'fakeprov', ' api-m1 ');");
  EXPECT_TEXT(glue_resolve_backend_api_model_id("mv1", " FakeProv "), "api-m1");
  glue_clear_last_error();
  CHECK(glue_resolve_backend_api_model_id("mv2", "fakeprov") == NULL);
  EXPECT_ERROR(NULL);
  CHECK(glue_resolve_backend_api_model_id(NULL, "fakeprov") == NULL);
  EXPECT_ERROR("model_version_id is null");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* Eight threads starting both kinds at once: distinct ids, each cancel reaches its own stream.
 * The eight posts share the session's round: a later post takes over the stream of an earlier
 * one, which ends with "round_completed" once the wave in flight is over, and a cancel of any of
 * them stops the wave running. So a party stream may end before its own cancel comes, and that
 * cancel then finds no stream. While the model API holds every answer no wave ends on its own. */
#define THREADS 8
typedef struct {
  Recorder party, inference;
  uint64_t party_id, inference_id;
  HvResult party_cancel;
  char* party_cancel_error;
} Worker;

static void* start_both(void* arg) {
  Worker* w = arg;
  recorder_init(&w->party);
  recorder_init(&w->inference);
  w->party_id = glue_party_send_message(session, "hi", NULL, NULL, record, &w->party);
  w->inference_id = glue_inference_stream(inference_request(), record, &w->inference);
  w->party_cancel = glue_party_cancel(w->party_id);
  w->party_cancel_error = w->party_cancel == HV_SUCCESS ? NULL : glue_get_last_error();
  CHECK(glue_inference_cancel(w->inference_id));
  wait_terminal(&w->party);
  wait_terminal(&w->inference);
  return NULL;
}

static void concurrent_streams(void) {
  static Worker workers[THREADS];
  pthread_t threads[THREADS];
  const char* cancelled = "{\"type\":\"moderator_note\",\"note\":\"Cancelled\"}";
  char completed[256], not_found[64];
  int i, j, cancelled_streams = 0;
  start_party("ok", 1);
  snprintf(completed, sizeof completed, "{\"type\":\"round_completed\",\"session_id\":\"%s\"}", session);
  CHECK(glue_inference_init(keychain_get, keychain_set));
  party_fake_api_hold(1);
  for (i = 0; i < THREADS; ++i) pthread_create(&threads[i], NULL, start_both, &workers[i]);
  for (i = 0; i < THREADS; ++i) pthread_join(threads[i], NULL);
  party_fake_api_hold(0);
  for (i = 0; i < THREADS; ++i) {
    Worker* w = &workers[i];
    const char* party_end = last_event(&w->party);
    CHECK(w->party_id != 0 && w->inference_id != 0);
    CHECK(w->party_id <= 2 * THREADS && w->inference_id <= 2 * THREADS);
    for (j = 0; j < THREADS; ++j) {
      CHECK(w->party_id != workers[j].inference_id);
      if (i != j) CHECK(w->party_id != workers[j].party_id && w->inference_id != workers[j].inference_id);
    }
    /* The party stream ends with its cancel's note or with the round's end for it. A cancel that
     * came after that end is refused as for any ended stream; one that came as it ended may still
     * have found it. */
    if (strcmp(party_end, cancelled) == 0) {
      ++cancelled_streams;
      CHECK(w->party_cancel == HV_SUCCESS);
    } else {
      EXPECT_STR(party_end, completed);
      if (w->party_cancel != HV_SUCCESS) {
        CHECK(w->party_cancel == HV_INVALID_ARGUMENT);
        snprintf(not_found, sizeof not_found, "Stream handle %llu not found", (unsigned long long)w->party_id);
        EXPECT_STR(w->party_cancel_error ? w->party_cancel_error : "(none)", not_found);
      }
    }
    /* Every answer was held until now: no stream ended on one. */
    CHECK(count_containing(&w->party, "\"type\":\"text_delta\"") == 0);
    EXPECT_STR(last_event(&w->inference), "{\"type\":\"error\",\"error\":{\"message\":\"Cancelled\",\"type\":\"inference_error\"}}");
  }
  /* No wave ends while its answers are held: the first end was a cancel's. */
  CHECK(cancelled_streams >= 1);
  CHECK(glue_deinit() == HV_SUCCESS);
  for (i = 0; i < THREADS; ++i) {
    CHECK(workers[i].party.terminals == 1 && workers[i].inference.terminals == 1);
    glue_free_string(workers[i].party_cancel_error);
    recorder_free(&workers[i].party);
    recorder_free(&workers[i].inference);
  }
}

/* Seats: unseating in the wrong session fails and keeps the seat elsewhere; one moderator. */
static void seats(void) {
  const char* root = start_party("ok", 1);
  char* other = glue_party_create_session();
  char query[512];
  CHECK(other != NULL);
  CHECK(glue_party_seat_agent(other, "a-ada") == HV_SUCCESS);
  CHECK(glue_party_unseat_agent(session, "a-zed") == HV_INVALID_ARGUMENT);
  snprintf(query, sizeof query, "Failed to unseat party agent: Agent a-zed is not seated in party session %s", session);
  EXPECT_ERROR(query);
  CHECK(glue_party_unseat_agent(session, "a-ada") == HV_SUCCESS);
  CHECK(glue_party_unseat_agent(session, "a-ada") == HV_INVALID_ARGUMENT);
  /* The seat in the other session is still there. */
  CHECK(glue_party_unseat_agent(other, "a-ada") == HV_SUCCESS);
  CHECK(glue_party_seat_agent(" ", "a-ada") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("session_id is empty");
  CHECK(glue_party_set_moderator(session, "a-bob") == HV_SUCCESS);
  {
    sqlite3* db = NULL;
    sqlite3_stmt* st = NULL;
    char path[4096];
    snprintf(path, sizeof path, "%s/kivo.db", root);
    CHECK(sqlite3_open(path, &db) == SQLITE_OK);
    snprintf(query, sizeof query,
             "SELECT group_concat(agent_id) FROM conversation_participants WHERE conversation_id = '%s' AND role = 'moderator' AND left_at IS NULL",
             session);
    CHECK(sqlite3_prepare_v2(db, query, -1, &st, NULL) == SQLITE_OK);
    CHECK(sqlite3_step(st) == SQLITE_ROW);
    EXPECT_STR((const char*)sqlite3_column_text(st, 0), "a-bob");
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  glue_free_string(other);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* Content: a stored file round-trips; a FIFO is refused at once. */
static void content(void) {
  const char* root = glue_test_make_root();
  char path[4096], fifo[4096];
  char* ref;
  char* stored;
  FILE* f;
  CHECK(glue_init(root) == HV_SUCCESS);
  snprintf(path, sizeof path, "%s/note.TXT", root);
  f = fopen(path, "w");
  fputs("abc", f);
  fclose(f);
  ref = glue_content_store_from_path(path);
  EXPECT_STR(ref ? ref : "(null)", "kivo://content/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.txt");
  CHECK(glue_content_exists(ref));
  stored = glue_content_get_path(ref);
  EXPECT_CONTAINS(glue_test_read_file(stored), "abc");
  glue_free_string(stored);
  glue_free_string(ref);
  CHECK(!glue_content_exists(NULL));
  CHECK(glue_content_get_path("kivo://content/../x") == NULL);
  EXPECT_ERROR_PREFIX("Content error: ");
  snprintf(fifo, sizeof fifo, "%s/pipe.bin", root);
  CHECK(mkfifo(fifo, 0600) == 0);
  CHECK(glue_content_store_from_path(fifo) == NULL);
  EXPECT_ERROR_PREFIX("Store error: IO error: not a regular file: ");
  CHECK(glue_content_store_from_path(NULL) == NULL);
  EXPECT_ERROR("path is null");
  EXPECT_CONTAINS(glue_get_default_party_prompt(), "You are participating in a party deliberation with other AI agents.");
  EXPECT_CONTAINS(glue_get_default_moderator_prompt(), "You are the moderator of this party deliberation.");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* The value of a text member ("id") of a JSON object text, copied into out. */
static void member(const char* json, const char* key, char* out, size_t size) {
  char needle[64];
  const char* at;
  snprintf(needle, sizeof needle, "\"%s\":\"", key);
  at = json ? strstr(json, needle) : NULL;
  out[0] = 0;
  if (at) {
    size_t n = 0;
    at += strlen(needle);
    while (at[n] && at[n] != '"' && n + 1 < size) ++n;
    memcpy(out, at, n);
    out[n] = 0;
  }
}

/* Conversations, seats, messages and attachments: JSON forms, orders, cascades and silent misses. */
static void conversations(void) {
  const char* root = glue_test_make_root();
  char conv[64], other[64], self[64], first[64], second[64], seat[64];
  char* json;
  CHECK(glue_init(root) == HV_SUCCESS);
  sql(root, "INSERT INTO agents (id, name) VALUES ('a-ada', 'Ada');");

  json = glue_create_conversation("Plans", NULL, "Hidden");
  member(json, "id", conv, sizeof conv);
  CHECK(json && strstr(json, "\"parent_id\":null,\"title\":\"Plans\",\"visibility\":\"normal\",\"pinned\":false,\"archived\":false,"
                              "\"source_provider\":\"kivo\",\"source_id\":null,\"summary\":null,\"summary_up_to\":null,\"metadata\":null,"
                              "\"message_count\":0,\"last_message_at\":null,\"created_at\":\""));
  glue_free_string(json);
  json = glue_create_conversation(NULL, conv, "hidden");
  member(json, "id", other, sizeof other);
  glue_free_string(json);
  EXPECT_CONTAINS(glue_get_workspaces(conv), other);

  json = glue_get_conversation_participants(conv);
  member(json, "id", self, sizeof self);
  CHECK(json && strstr(json, "\"role\":\"participant\",\"kind\":\"self\",\"agent_id\":null"));
  glue_free_string(json);
  json = glue_create_conversation_participant(conv, "a-ada", NULL, NULL);
  member(json, "id", seat, sizeof seat);
  CHECK(json && strstr(json, "\"role\":\"participant\",\"kind\":\"agent\",\"agent_id\":\"a-ada\",\"parent_participant_id\":null,"
                              "\"display_name\":null,\"provider\":null,\"model_name\":null,\"config_overrides\":null,\"joined_at\":\""));
  glue_free_string(json);

  /* Messages: the self seat writes as the user, an agent's seat as the assistant. */
  json = glue_add_message(conv, self, "first words", NULL, NULL, NULL);
  member(json, "id", first, sizeof first);
  CHECK(json && strstr(json, "\"sequence_number\":1,\"item_type\":\"message\",\"status\":\"completed\",\"role\":\"user\","));
  glue_free_string(json);
  json = glue_add_message(conv, seat, "second words", NULL, NULL, "{\"k\":1}");
  member(json, "id", second, sizeof second);
  CHECK(json && strstr(json, "\"sequence_number\":2,\"item_type\":\"message\",\"status\":\"completed\",\"role\":\"assistant\","));
  CHECK(json && strstr(json, "\"include_in_context\":true,\"importance\":null,\"source_provider\":null,\"source_id\":null,\"metadata\":\"{\\\"k\\\":1}\""));
  glue_free_string(json);
  json = glue_get_messages(conv, 1);
  CHECK(json && strstr(json, second) && !strstr(json, first));
  glue_free_string(json);
  EXPECT_TEXT(glue_get_messages(conv, 0), "[]");
  CHECK(glue_add_message(conv, "no-seat", "x", NULL, NULL, NULL) == NULL);
  EXPECT_ERROR_PREFIX("Add message error: ");
  CHECK(glue_add_message(NULL, self, "x", NULL, NULL, NULL) == NULL);
  EXPECT_ERROR("conversation_id is null");

  EXPECT_CONTAINS(glue_add_attachment(first, 1, "image", "image/png", "b.png", NULL, NULL, NULL),
                  "\"idx\":1,\"kind\":\"image\",\"mime_type\":\"image/png\",\"filename\":\"b.png\",\"content_sha\":null,\"url\":null,\"caption\":null}");
  glue_free_string(glue_add_attachment(first, 0, "file", NULL, NULL, NULL, NULL, NULL));
  json = glue_get_attachments(first);
  CHECK(json && strstr(json, "\"idx\":0") && strstr(json, "\"idx\":1") && strstr(json, "\"idx\":0") < strstr(json, "\"idx\":1"));
  glue_free_string(json);
  EXPECT_TEXT(glue_get_attachments("nope"), "[]");

  EXPECT_CONTAINS(glue_search_messages("second", 10), "\"snippet\":\"<<second>> words\"");
  EXPECT_CONTAINS(glue_get_branch_messages(second), second);
  EXPECT_TEXT(glue_get_branch_messages("nope"), "[]");
  EXPECT_TEXT(glue_get_sibling_messages(second), "[]");
  CHECK(!glue_update_message_content(second, "x"));
  EXPECT_ERROR("update_message_content is not supported by items API");

  /* Silent misses. */
  glue_clear_last_error();
  CHECK(glue_get_conversation("nope") == NULL);
  CHECK(glue_get_message("nope") == NULL);
  EXPECT_ERROR(NULL);
  CHECK(glue_update_conversation_title("nope", "x"));
  CHECK(glue_delete_conversation("nope"));

  /* Removing a seat matches conversation, id and role: the wrong conversation or role changes nothing. */
  CHECK(glue_remove_conversation_participant(other, seat, NULL));
  CHECK(glue_remove_conversation_participant(conv, seat, "moderator"));
  EXPECT_CONTAINS(glue_get_conversation_participants(conv), seat);
  CHECK(glue_remove_conversation_participant(conv, seat, NULL));
  json = glue_get_conversation_participants(conv);
  CHECK(json && !strstr(json, seat));
  glue_free_string(json);

  /* Deleting a message moves the counters; deleting the conversation takes everything with it. */
  CHECK(glue_delete_message(second));
  EXPECT_CONTAINS(glue_get_conversation(conv), "\"message_count\":1,");
  CHECK(!glue_delete_message(second));
  {
    char want[128];
    snprintf(want, sizeof want, "Delete message error: Item not found: %s", second);
    EXPECT_ERROR(want);
  }
  CHECK(glue_set_conversation_pinned(conv, true) && glue_set_conversation_archived(conv, true));
  EXPECT_CONTAINS(glue_get_archived_conversations(10), conv);
  CHECK(glue_delete_conversation(conv));
  CHECK(glue_get_conversation(conv) == NULL && glue_get_conversation(other) == NULL && glue_get_message(first) == NULL);
  EXPECT_TEXT(glue_get_attachments(first), "[]");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* Reactions: the user's toggle adds then removes; summaries by count then emoji; the message checks. */
static void reactions(void) {
  const char* root = start_party("ok", 1);
  char self[64], ada_seat[64], message[64], reaction[64], ids[160], want[1024];
  char* json;
  json = glue_get_conversation_participants(session);
  {
    /* The user's own seat: the object holding "kind":"self". */
    const char* kind = json ? strstr(json, "\"kind\":\"self\"") : NULL;
    const char* start = kind;
    while (start && start > json && *start != '{') --start;
    member(start, "id", self, sizeof self);
  }
  glue_free_string(json);
  json = glue_create_conversation_participant(session, "a-ada", "observer", "Ada A.");
  member(json, "id", ada_seat, sizeof ada_seat);
  glue_free_string(json);
  json = glue_add_message(session, self, "hello", NULL, NULL, NULL);
  member(json, "id", message, sizeof message);
  glue_free_string(json);
  snprintf(want, sizeof want,
           "INSERT INTO party_reactions (id, party_conversation_id, message_id, reactor_participant_id, emoji, created_at, updated_at) VALUES"
           " ('r1', '%s', '%s', '%s', 'b', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z'),"
           " ('r2', '%s', '%s', '%s', 'a', '2026-01-01T00:00:01Z', '2026-01-01T00:00:01Z');",
           session, message, ada_seat, session, message, ada_seat);
  sql(root, want);

  json = glue_party_toggle_reaction(session, message, "b");
  member(json, "reaction_id", reaction, sizeof reaction);
  snprintf(want, sizeof want,
           "{\"type\":\"reaction_added\",\"session_id\":\"%s\",\"message_id\":\"%s\",\"reaction_id\":\"%s\",\"reactor_participant_id\":\"%s\","
           "\"reactor_agent_id\":null,\"reactor_name\":\"You\",\"emoji\":\"b\"}",
           session, message, reaction, self);
  EXPECT_STR(json ? json : "(null)", want);
  glue_free_string(json);

  snprintf(ids, sizeof ids, "[\"%s\"]", message);
  snprintf(want, sizeof want,
           "[{\"messageId\":\"%s\",\"reactions\":[{\"emoji\":\"b\",\"count\":2,\"viewerSelected\":true},"
           "{\"emoji\":\"a\",\"count\":1,\"viewerSelected\":false}]}]",
           message);
  EXPECT_TEXT(glue_party_get_reaction_summaries(session, ids, self), want);
  snprintf(want, sizeof want,
           "[{\"id\":\"r1\",\"partyConversationId\":\"%s\",\"messageId\":\"%s\",\"reactorParticipantId\":\"%s\",\"reactorAgentId\":\"a-ada\","
           "\"reactorName\":\"Ada A.\",\"emoji\":\"b\",\"createdAt\":\"2026-01-01T00:00:00Z\",\"updatedAt\":\"2026-01-01T00:00:00Z\"}",
           session, message, ada_seat);
  EXPECT_CONTAINS(glue_party_get_message_reactions(session, message), want);

  json = glue_party_toggle_reaction(session, message, "b");
  CHECK(json && strstr(json, "{\"type\":\"reaction_removed\","));
  glue_free_string(json);
  snprintf(want, sizeof want, "{\"emoji\":\"a\",\"count\":1,\"viewerSelected\":false},{\"emoji\":\"b\",\"count\":1,\"viewerSelected\":false}");
  EXPECT_CONTAINS(glue_party_get_reaction_summaries(session, ids, self), want);

  CHECK(glue_party_get_reaction_summaries(session, "[\"nope\"]", self) == NULL);
  EXPECT_ERROR("Failed to get party reaction summaries: Invalid argument: Message not found: nope");
  CHECK(glue_party_get_reaction_summaries(session, "{}", self) == NULL);
  EXPECT_ERROR_PREFIX("Failed to get party reaction summaries: Invalid argument: Invalid message_ids_json: ");
  CHECK(glue_party_toggle_reaction(session, message, " ") == NULL);
  EXPECT_ERROR("emoji is empty");
  CHECK(glue_party_get_message_reactions("other", message) == NULL);
  snprintf(want, sizeof want, "Failed to get party message reactions: Invalid argument: Message %s is not in party session other", message);
  EXPECT_ERROR(want);
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* The local engine (the fake engine program): connect-only finds none, connect launches it, the
 * model listing names "local" while it is connected, shutdown stops it. */
static void local_engine(void) {
  const char* root = glue_test_make_root();
  char folder[2048], path[4096];
  char* models;
  FILE* f;
  snprintf(folder, sizeof folder, "%s", root);
  *strrchr(folder, '/') = 0;
  snprintf(path, sizeof path, "%s/cache", folder);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/cache/com.vantorel", folder);
  mkdir(path, 0700);
  snprintf(path, sizeof path, "%s/cache/com.vantorel/ipc", folder);
  CHECK(mkdir(path, 0700) == 0 || errno == EEXIST);
  setenv("AMBREL_IPC_ROOT", path, 1);
  setenv("QEB_LOCAL_BUILD", glue_test_path(path, sizeof path, glue_test_binary_dir, "testing/programs/fake_engine"), 1);
  snprintf(path, sizeof path, "%s/script.json", folder);
  f = fopen(path, "w");
  fputs("{}", f);
  fclose(f);
  setenv("FAKE_QEB_SCRIPT", path, 1);

  /* The client comes first; the engine is the core's, once there is one. */
  CHECK(glue_inference_init(keychain_get, keychain_set));
  CHECK(!glue_inference_connect_ambrel());
  EXPECT_ERROR("Runtime error: Halvory not initialized");
  CHECK(glue_init(root) == HV_SUCCESS);
  CHECK(!glue_inference_is_ambrel_available());
  CHECK(!glue_inference_connect_ambrel_only());
  EXPECT_ERROR_PREFIX("Failed to connect to Ambrel: ");
  CHECK(glue_inference_connect_ambrel());
  CHECK(glue_inference_is_ambrel_available());
  models = glue_inference_list_models(" AMBREL ", "anything");
  EXPECT_TEXT(models, "[\"local\"]");
  CHECK(glue_inference_shutdown());
  CHECK(!glue_inference_is_ambrel_available());
  CHECK(glue_deinit() == HV_SUCCESS);
}

static const GlueScenario scenarios[] = {
    {"not_started", not_started},       {"round_completes", round_completes},     {"cancel_mid_round", cancel_mid_round},
    {"leave_mid_round", leave_mid_round},
    {"private_invocation", private_invocation}, {"inference_streams", inference_streams}, {"concurrent_streams", concurrent_streams},
    {"seats", seats},                   {"content", content},                     {"conversations", conversations},
    {"reactions", reactions},           {"local_engine", local_engine},
};

int main(int argc, char** argv) { return glue_test_main(argc, argv, scenarios, sizeof scenarios / sizeof scenarios[0]); }
