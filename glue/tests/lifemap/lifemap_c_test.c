/* The canvas's C functions driven as the application drives them, over a fixture graph. */
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "glue.h"
#include "glue_testing.h"

/* Walks the canvas's C functions through one life cycle in a single process: refusals before a
   canvas exists, failed and successful initialization, clicks, navigation, capture, resizing,
   concurrent use, injected faults and shutdown. The order of the steps in main matters, because
   the canvas, the registered callbacks and the fixture graph carry over from one step to the next.
   Callbacks only write what they receive into file-level records, which main compares after the
   call that should have triggered them. A failed check is counted and the run goes on, so one run
   can report several failures; the exit status comes from the count. */
static int failures = 0;

/* The do/while wrapper makes the macro one statement, so it can be the whole body of an unbraced
   for or if, as in the thread loops. The condition is evaluated once, so calls with side effects
   may stand inside it. */
#define CHECK(cond)                                                        \
  do {                                                                     \
    if (!(cond)) {                                                         \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                          \
    }                                                                      \
  } while (0)

/* Compares the whole text, so any rewording of a library message fails here. The string returned
   by glue_get_last_error belongs to the caller and is released after it has been printed. */
static void expect_error(const char* want, int line) {
  char* got = glue_get_last_error();
  if (!got || strcmp(got, want) != 0) {
    fprintf(stderr, "line %d: last error \"%s\", want \"%s\"\n", line, got ? got : "(null)", want);
    ++failures;
  }
  glue_free_string(got);
}
/* A macro so that __LINE__ is the line of the caller, not one inside expect_error. Use it right
   after the failing call, before another failure can replace the text. */
#define EXPECT_ERROR(text) expect_error(text, __LINE__)

/* Callback records. */
static int selections = 0, navigations = 0, camera_reads = 0;
/* The test expects 1 for a selected node and 2 for a deselection. */
static uint32_t sel_kind = 0;
static char sel_id[64], sel_kind_name[64];
/* NULL arguments are copied as empty strings, so these flags are what tells NULL from "". */
static int sel_name_null = 0, sel_id_null = 0;
static float sel_x = -1, sel_y = -1;
static uint32_t nav_kind = 0, nav_depth = 0;
static char nav_id[64], nav_crumbs[256];

/* Copies the strings rather than keeping the pointers, so main's later checks don't depend on how
   long the canvas keeps them. Longer text is cut to 63 characters plus the terminator. */
static void on_select(uint32_t kind, const char* id, const char* node_kind, const char* name, float x, float y) {
  ++selections;
  sel_kind = kind;
  sel_id_null = id == NULL;
  snprintf(sel_id, sizeof sel_id, "%s", id ? id : "");
  snprintf(sel_kind_name, sizeof sel_kind_name, "%s", node_kind ? node_kind : "");
  sel_name_null = name == NULL;
  sel_x = x;
  sel_y = y;
}

/* Accepts a null id but needs a non-null crumbs string. The crumbs are a JSON array of ids:
   focusing "a" from the top gives ["a"] with depth 1. */
static void on_navigate(uint32_t kind, const char* id, const char* crumbs, uint32_t depth) {
  float px, py, z;
  ++navigations;
  nav_kind = kind;
  nav_depth = depth;
  snprintf(nav_id, sizeof nav_id, "%s", id ? id : "");
  snprintf(nav_crumbs, sizeof nav_crumbs, "%s", crumbs);
  /* Calling back into the canvas from a callback must not deadlock. */
  if (glue_skiv_lifemap_get_camera(&px, &py, &z)) ++camera_reads;
}

/* Runs both before the first initialize and after shutdown, so the two states must refuse calls in
   the same way. Each error text has to name the function that was called. */
static void check_uninitialized(void) {
  float a, b, c;
  uint8_t* bytes;
  size_t len;
  uint32_t w, h;
  /* 16 x 16 pixels of 4 bytes; the row stride passed below is 16 * 4 = 64. */
  uint8_t px[16 * 16 * 4];
  /* Failure is -1 here, not false, because successful calls return zero or more. */
  CHECK(glue_skiv_lifemap_render_frame() == -1);
  EXPECT_ERROR("glue_skiv_lifemap_render_frame failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_resize(20, 20));
  EXPECT_ERROR("glue_skiv_lifemap_resize failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_reload());
  EXPECT_ERROR("glue_skiv_lifemap_reload failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_mouse_down(1, 1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_mouse_down failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_mouse_up(1, 1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_mouse_up failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_mouse_moved(1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_mouse_moved failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_mouse_dragged(1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_mouse_dragged failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_mouse_exited());
  EXPECT_ERROR("glue_skiv_lifemap_mouse_exited failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_pan(1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_pan failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_zoom(0.1f, 1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_zoom failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_zoom_with_phase(1, 0.1f, 1, 1));
  EXPECT_ERROR("glue_skiv_lifemap_zoom_with_phase failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_set_camera(0, 0, 1));
  EXPECT_ERROR("glue_skiv_lifemap_set_camera failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_get_camera(&a, &b, &c));
  EXPECT_ERROR("glue_skiv_lifemap_get_camera failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_reset_camera());
  EXPECT_ERROR("glue_skiv_lifemap_reset_camera failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_focus_node("a"));
  EXPECT_ERROR("glue_skiv_lifemap_focus_node failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_pop_focus_to_depth(0));
  EXPECT_ERROR("glue_skiv_lifemap_pop_focus_to_depth failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_query_pagerank2(NULL));
  EXPECT_ERROR("glue_skiv_lifemap_query_pagerank2 failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_capture_frame_rgba(&bytes, &len, &w, &h));
  EXPECT_ERROR("glue_skiv_lifemap_capture_frame_rgba failed: skiv renderer not initialized");
  CHECK(!glue_skiv_lifemap_copy_presented_frame(px, 64, 16, 16));
  EXPECT_ERROR("glue_skiv_lifemap_copy_presented_frame failed: skiv renderer not initialized");
}

/* Called while no canvas exists, so these texts also show that arguments are validated first;
   otherwise each call would report the uninitialized renderer instead. */
static void check_argument_errors(void) {
  float a, b;
  uint8_t* bytes;
  size_t len;
  uint32_t w;
  CHECK(!glue_skiv_lifemap_get_camera(&a, &b, NULL));
  EXPECT_ERROR("glue_skiv_lifemap_get_camera received null out pointer");
  CHECK(!glue_skiv_lifemap_capture_frame_rgba(&bytes, &len, &w, NULL));
  EXPECT_ERROR("glue_skiv_lifemap_capture_frame_rgba received null out pointer");
  CHECK(!glue_skiv_lifemap_focus_node(NULL));
  EXPECT_ERROR("glue_skiv_lifemap_focus_node received null node_id");
  /* Neither 0xff nor 0xfe can occur anywhere in UTF-8. */
  CHECK(!glue_skiv_lifemap_focus_node("\xff\xfe"));
  EXPECT_ERROR("glue_skiv_lifemap_focus_node received invalid UTF-8 node_id");
  /* 0xc3 opens a two-byte sequence, and the string ends before the second byte. */
  CHECK(!glue_skiv_lifemap_query_pagerank2("\xc3"));
  EXPECT_ERROR("glue_skiv_lifemap_query_pagerank2 received invalid UTF-8 scope");
  CHECK(!glue_skiv_lifemap_pan(NAN, 0));
  EXPECT_ERROR("glue_skiv_lifemap_pan received non-finite argument");
  CHECK(!glue_skiv_lifemap_set_camera(0, 0, INFINITY));
  EXPECT_ERROR("glue_skiv_lifemap_set_camera received non-finite argument");
  CHECK(!glue_skiv_lifemap_mouse_moved(-INFINITY, 0));
  EXPECT_ERROR("glue_skiv_lifemap_mouse_moved received non-finite argument");
}

/* The doubled backslash leaves a JSON escape in the text, so the C string itself has no NUL and
   only the parsed name does. As a C string that name would end after "Wa". */
static const char* kOneNode =
    "{\"nodes\":[{\"id\":\"a\",\"kind\":\"action\",\"name\":\"Wa\\u0000ter\",\"phase\":1}],\"edges\":[]}";
/* A chain c -> a -> e with an unmet NEEDS edge and ranks that add up to 1. */
static const char* kGraph =
    "{\"nodes\":[{\"id\":\"c\",\"kind\":\"category\",\"name\":\"Home\"},"
    "{\"id\":\"a\",\"kind\":\"action\",\"name\":\"Cook\"},{\"id\":\"e\",\"kind\":\"entity\",\"name\":\"Pan\"}],"
    "\"edges\":[{\"kind\":\"HAS\",\"from_id\":\"c\",\"to_id\":\"a\"},{\"kind\":\"NEEDS\",\"from_id\":\"a\","
    "\"to_id\":\"e\",\"met\":false}],\"pagerank\":{\"c\":0.5,\"a\":0.3,\"e\":0.2}}";

static void* render_loop(void* arg) {
  (void)arg;
  for (int i = 0; i < 20; ++i) CHECK(glue_skiv_lifemap_render_frame() >= 0);
  return NULL;
}
/* Checks each length against the size returned by the same call and frees the buffer on every
   pass. The cast makes the multiplication run in size_t rather than 32 bits. */
static void* capture_loop(void* arg) {
  (void)arg;
  for (int i = 0; i < 20; ++i) {
    uint8_t* bytes = NULL;
    size_t len = 0;
    uint32_t w = 0, h = 0;
    CHECK(glue_skiv_lifemap_capture_frame_rgba(&bytes, &len, &w, &h));
    CHECK(len == (size_t)w * h * 4);
    glue_free_bytes(bytes, len);
  }
  return NULL;
}
static void* reload_loop(void* arg) {
  (void)arg;
  for (int i = 0; i < 10; ++i) CHECK(glue_skiv_lifemap_reload());
  return NULL;
}

/* The callback counters are never reset, so each expected count includes the events of earlier
   steps. */
int main(void) {
  float px, py, z;
  uint8_t* bytes = NULL;
  size_t len = 0;
  uint32_t w = 0, h = 0;

  check_uninitialized();
  check_argument_errors();

  /* Callbacks registered before the canvas exists reach it once it does. */
  CHECK(glue_skiv_lifemap_register_selection_callback(on_select));
  CHECK(glue_skiv_lifemap_register_navigation_callback(on_navigate));

  /* No fixture graph is set yet, so initialization fails while acquiring the graph, and the render
     below confirms that no canvas was left behind. */
  CHECK(!glue_skiv_lifemap_initialize_cpu(200, 150));
  EXPECT_ERROR("glue_skiv_lifemap_initialize_cpu failed: failed to acquire graph handle: Halvory not initialized");
  CHECK(glue_skiv_lifemap_render_frame() == -1);

  CHECK(glue_testing_set_lifemap_graph(kOneNode));
  CHECK(glue_skiv_lifemap_initialize_cpu(200, 150));
  /* Fixes the view that the clicks rely on: with this camera the only node lies at the centre of
     the 200 x 150 canvas, (100, 75). */
  CHECK(glue_skiv_lifemap_set_camera(0, 0, 1));
  CHECK(glue_skiv_lifemap_render_frame() >= 0);

  /* A failed second initialize keeps the first canvas. */
  glue_testing_fail_lifemap_reads("disk on fire");
  /* Asks for a different size on purpose: the capture further down still expects 200 x 150. */
  CHECK(!glue_skiv_lifemap_initialize_cpu(100, 100));
  EXPECT_ERROR("glue_skiv_lifemap_initialize_cpu failed: failed to load life map graph: failed to load life map data: disk on fire");
  CHECK(!glue_skiv_lifemap_reload());
  EXPECT_ERROR("glue_skiv_lifemap_reload failed: failed to reload life map graph: failed to load life map data: disk on fire");
  /* NULL ends the injected read failure; later loads need it gone. */
  glue_testing_fail_lifemap_reads(NULL);
  CHECK(glue_skiv_lifemap_get_camera(&px, &py, &z));
  CHECK(px == 0 && py == 0 && z == 1);

  /* Select the one node at the centre: its name holds a NUL byte, so the name comes as NULL. */
  CHECK(glue_skiv_lifemap_mouse_down(1, 100, 75));
  CHECK(glue_skiv_lifemap_mouse_up(1, 100, 75));
  CHECK(selections == 1 && sel_kind == 1);
  CHECK(strcmp(sel_id, "a") == 0 && strcmp(sel_kind_name, "action") == 0 && sel_name_null);
  CHECK(sel_x == 100 && sel_y == 75);
  /* A click on empty canvas deselects: kind 2, three NULLs, (0, 0). */
  CHECK(glue_skiv_lifemap_mouse_down(1, 2, 2));
  CHECK(glue_skiv_lifemap_mouse_up(1, 2, 2));
  CHECK(selections == 2 && sel_kind == 2 && sel_id_null && sel_name_null && sel_x == 0 && sel_y == 0);

  /* Drill down from the top: ["a"], depth 1; the callback reads the camera. */
  CHECK(glue_skiv_lifemap_focus_node("a"));
  CHECK(navigations == 1 && nav_kind == 1 && nav_depth == 1 && camera_reads == 1);
  CHECK(strcmp(nav_id, "a") == 0 && strcmp(nav_crumbs, "[\"a\"]") == 0);
  CHECK(glue_skiv_lifemap_focus_node("a")); /* already on top: nothing */
  CHECK(glue_skiv_lifemap_focus_node("zz")); /* unknown: nothing */
  CHECK(navigations == 1);
  CHECK(glue_skiv_lifemap_pop_focus_to_depth(5));
  /* Popping back to the top succeeds without a navigation callback, as does the pop to depth 5,
     which is deeper than the current stack. */
  CHECK(glue_skiv_lifemap_pop_focus_to_depth(0));
  CHECK(navigations == 1);

  /* Unregistered callbacks get nothing more. */
  CHECK(glue_skiv_lifemap_unregister_selection_callback());
  /* Restores the view of the first click, so the same point is clicked under the same conditions
     and only the missing callback differs. */
  CHECK(glue_skiv_lifemap_set_camera(0, 0, 1));
  CHECK(glue_skiv_lifemap_mouse_down(1, 100, 75));
  CHECK(glue_skiv_lifemap_mouse_up(1, 100, 75));
  CHECK(selections == 2);

  /* Capture: exactly w x h x 4 opaque bytes, freed with glue_free_bytes. */
  CHECK(glue_skiv_lifemap_render_frame() >= 0);
  CHECK(glue_skiv_lifemap_capture_frame_rgba(&bytes, &len, &w, &h));
  CHECK(w == 200 && h == 150 && len == 200u * 150u * 4u);
  /* Byte 3 is the alpha of the first pixel and the last byte that of the last pixel. The guard
     avoids reading through NULL after a failed capture. */
  if (bytes) CHECK(bytes[3] == 255 && bytes[len - 1] == 255);
  glue_free_bytes(bytes, len);
  {
    uint8_t* frame = malloc(200 * 150 * 4);
    CHECK(glue_skiv_lifemap_copy_presented_frame(frame, 200 * 4, 200, 150));
    /* A size that differs from the presented frame is refused, not cropped. */
    CHECK(!glue_skiv_lifemap_copy_presented_frame(frame, 200 * 4, 100, 150));
    EXPECT_ERROR("glue_skiv_lifemap_copy_presented_frame failed: presented frame is 200x150, not 100x150");
    free(frame);
  }

  /* A size the backend cannot hold fails and keeps the frame. */
  CHECK(!glue_skiv_lifemap_resize(4000000000u, 10));
  CHECK(glue_skiv_lifemap_render_frame() >= 0);
  CHECK(glue_skiv_lifemap_resize(120, 90));
  CHECK(glue_skiv_lifemap_query_pagerank2(NULL));
  /* The loaded graph holds only node "a", so a scope that matches no node still counts as success. */
  CHECK(glue_skiv_lifemap_query_pagerank2("c"));

  /* Render, capture and reload from three threads at once. */
  CHECK(glue_testing_set_lifemap_graph(kGraph));
  CHECK(glue_skiv_lifemap_reload());
  {
    pthread_t t[3];
    pthread_create(&t[0], NULL, render_loop, NULL);
    pthread_create(&t[1], NULL, capture_loop, NULL);
    pthread_create(&t[2], NULL, reload_loop, NULL);
    /* All loops must end before the faults below are injected, or a reload in progress could hit
       them and fail its check. */
    for (int i = 0; i < 3; ++i) pthread_join(t[i], NULL);
  }

  /* An exception thrown inside an export comes back as its failure value; the canvas stays. */
  glue_testing_throw_in_lifemap_reads("graph store exploded", false);
  CHECK(!glue_skiv_lifemap_initialize_cpu(100, 100));
  EXPECT_ERROR("glue_skiv_lifemap_initialize_cpu failed: internal error: graph store exploded");
  CHECK(!glue_skiv_lifemap_reload());
  EXPECT_ERROR("glue_skiv_lifemap_reload failed: internal error: graph store exploded");
  /* With true, the thrown object carries no readable message: the text "ignored" must not show up,
     and the error says "unknown exception". */
  glue_testing_throw_in_lifemap_reads("ignored", true);
  CHECK(!glue_skiv_lifemap_query_pagerank2(NULL));
  EXPECT_ERROR("glue_skiv_lifemap_query_pagerank2 failed: internal error: unknown exception");
  glue_testing_throw_in_lifemap_reads(NULL, false);
  CHECK(glue_skiv_lifemap_render_frame() >= 0);

  glue_skiv_lifemap_shutdown();
  /* A second shutdown, with no canvas left, must do no harm. */
  glue_skiv_lifemap_shutdown();
  check_uninitialized();
  /* The navigation callback is still registered after shutdown, and removing it needs no canvas. */
  CHECK(glue_skiv_lifemap_unregister_navigation_callback());
  glue_testing_set_lifemap_graph(NULL);

  if (failures) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
