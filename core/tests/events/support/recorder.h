/* The C event callback fixture (recorder.c). */
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void recorder_callback_a(const char* name, const char* payload);
void recorder_callback_b(const char* name, const char* payload);
void recorder_reset(void);
int recorder_calls_a(void);
int recorder_calls_b(void);
void recorder_last(char* name, size_t name_size, char* payload, size_t payload_size);
int recorder_payload_count(void);
/* Checks no range and takes no lock: i must be below recorder_payload_count(), and the text is
   freed by recorder_reset. */
const char* recorder_payload(int i);

#ifdef __cplusplus
}
#endif
