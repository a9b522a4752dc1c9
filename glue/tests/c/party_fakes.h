/* The fake model API for the party and inference scenarios (C++ behind a C face). */
#ifndef KIVO_GLUE_C_PARTY_FAKES_H
#define KIVO_GLUE_C_PARTY_FAKES_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Starts the API once (later calls change the reply); its base URL "http://127.0.0.1:<port>".
 * Every answer is reply_text streamed in `pieces` deltas. */
const char* party_fake_api_start(const char* reply_text, size_t pieces);
/* While on, every request waits before it is answered. */
void party_fake_api_hold(int hold);
/* Waits until at least n requests have come in. */
void party_fake_api_wait_requests(size_t n);
size_t party_fake_api_requests(void);

#ifdef __cplusplus
}
#endif

#endif
