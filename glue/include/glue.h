/* The C interface of the Kivo core: what the desktop application calls, and the callbacks through
 * which the core answers. Texts are NUL-terminated UTF-8; JSON texts are compact. */
#ifndef KIVO_GLUE_H
#define KIVO_GLUE_H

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

#ifdef __cplusplus
}
#endif

#endif /* KIVO_GLUE_H */
