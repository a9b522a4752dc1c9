/* The C interface of the Kivo core: what the desktop application calls, and the callbacks through
 * which the core answers. Texts are NUL-terminated UTF-8; JSON texts are compact. */
#ifndef KIVO_GLUE_H
#define KIVO_GLUE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The app command bridge. The core calls it with a command name and a JSON payload; it returns a
 * JSON text allocated with malloc (the core frees it) or NULL. A reply {"error": "..."} reports a
 * failure. It may be called from several threads at once. */
typedef char* (*GlueBridgeCallback)(const char* command, const char* payload_json);

/* Registers the bridge callback, replacing any earlier one; NULL unregisters it. */
void glue_register_app_bridge(GlueBridgeCallback callback);

/* Frees a text returned by the bridge callback; NULL is ignored. */
void glue_free_bridge_result(char* text);

/* ---------------------------------------------------------------------------------------------
 * Errors and buffers handed out by the core.
 * ------------------------------------------------------------------------------------------- */

/* The calling thread's last error text as a new string (release with glue_free_string), or NULL
 * when there is none. A successful call leaves the last error unchanged. */
char* glue_get_last_error(void);
/* Releases a text returned by the core; NULL is ignored. */
void glue_free_string(char* text);
/* Releases a byte buffer handed out by the core (a captured frame); NULL or a zero length is
 * ignored. */
void glue_free_bytes(uint8_t* bytes, size_t length);

/* ---------------------------------------------------------------------------------------------
 * The LifeMap canvas. One canvas per process, drawn on the CPU; every function may be called from
 * any thread. Coordinates are view points (origin top left), sizes pixels. A failure returns false
 * (render_frame -1) and leaves "<function> failed: <message>" as the thread's last error;
 * argument errors leave their text alone. Callbacks run on the calling thread after the canvas is
 * unlocked, in order, before the call returns, so a callback may call these functions; it must
 * copy the strings it keeps.
 * ------------------------------------------------------------------------------------------- */

/* kind 1 select, 2 deselect; id, kind name and display name may each be NULL. */
typedef void (*GlueLifeMapSelectionCallback)(uint32_t kind, const char* node_id, const char* node_kind,
                                             const char* node_name, float screen_x, float screen_y);
/* kind 1 drill down, 2 pop focus; breadcrumb is a JSON array of node ids, outermost first. */
typedef void (*GlueLifeMapNavigationCallback)(uint32_t kind, const char* node_id, const char* breadcrumb_json,
                                              uint32_t depth);

/* Creates the canvas (at least 16 x 16) and loads the life graph; replaces a canvas already there.
 * On failure the existing canvas stays. */
bool glue_skiv_lifemap_initialize_cpu(uint32_t width, uint32_t height);
void glue_skiv_lifemap_shutdown(void);
bool glue_skiv_lifemap_resize(uint32_t width, uint32_t height);
/* Renders one frame; the redraw hint: 0 idle, 1 subtle animation, 2 full animation; -1 on failure. */
int32_t glue_skiv_lifemap_render_frame(void);
bool glue_skiv_lifemap_reload(void);
bool glue_skiv_lifemap_mouse_down(uint32_t click_count, float x, float y);
bool glue_skiv_lifemap_mouse_up(uint32_t click_count, float x, float y);
bool glue_skiv_lifemap_mouse_moved(float x, float y);
bool glue_skiv_lifemap_mouse_dragged(float x, float y);
bool glue_skiv_lifemap_mouse_exited(void);
bool glue_skiv_lifemap_pan(float dx, float dy);
bool glue_skiv_lifemap_zoom(float delta, float focus_x, float focus_y);
/* phase bits: 1 began, 8 ended, 16 cancelled. */
bool glue_skiv_lifemap_zoom_with_phase(uint32_t phase, float delta, float focus_x, float focus_y);
bool glue_skiv_lifemap_set_camera(float pan_x, float pan_y, float zoom);
/* The current (not the target) pan and zoom. */
bool glue_skiv_lifemap_get_camera(float* pan_x, float* pan_y, float* zoom);
bool glue_skiv_lifemap_reset_camera(void);
bool glue_skiv_lifemap_focus_node(const char* node_id);
bool glue_skiv_lifemap_pop_focus_to_depth(uint32_t depth);
/* scope NULL: the whole graph. */
bool glue_skiv_lifemap_query_pagerank2(const char* scope);
/* The last main pass (without glow) as width x height x 4 RGBA bytes, owned by the caller and
 * released with glue_free_bytes(bytes, length). */
bool glue_skiv_lifemap_capture_frame_rgba(uint8_t** bytes, size_t* length, uint32_t* width, uint32_t* height);
/* Copies the presented frame (main pass plus glow) as RGBA8 rows of `stride` bytes into dst;
 * width and height must be the canvas's size. */
bool glue_skiv_lifemap_copy_presented_frame(uint8_t* dst, size_t stride, uint32_t width, uint32_t height);
bool glue_skiv_lifemap_register_selection_callback(GlueLifeMapSelectionCallback callback);
bool glue_skiv_lifemap_unregister_selection_callback(void);
bool glue_skiv_lifemap_register_navigation_callback(GlueLifeMapNavigationCallback callback);
bool glue_skiv_lifemap_unregister_navigation_callback(void);

#ifdef __cplusplus
}
#endif

#endif /* KIVO_GLUE_H */
