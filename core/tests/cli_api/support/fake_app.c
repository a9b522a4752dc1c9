/* The application's side of the bridge as a test fixture, written in C as the application's own
 * callback is: scripted replies by command name, and a record of what was asked. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char last_command[256];
static char last_payload[4096];
static int calls;
static int in_flight;
static int max_in_flight;

/* A heap copy, since the reply passes to the caller as memory it can free; nothing here keeps a
   pointer to it. */
static char* dup_text(const char* s) {
  size_t n = strlen(s) + 1;
  char* out = malloc(n);
  memcpy(out, s, n);
  return out;
}

char* fake_app_bridge(const char* command, const char* payload) {
  pthread_mutex_lock(&lock);
  /* At most 255 bytes of the name and 4095 of the payload are kept. The last byte of either buffer
     is never written, so it stays zero and ends the text. */
  strncpy(last_command, command, sizeof last_command - 1);
  strncpy(last_payload, payload, sizeof last_payload - 1);
  calls++;
  in_flight++;
  if (in_flight > max_in_flight) max_in_flight = in_flight;
  /* The lock is let go before the reply is made: held through the sleep of "slow", it would keep
     calls apart and max_in_flight could not pass 1. */
  pthread_mutex_unlock(&lock);

  char* reply;
  if (strcmp(command, "slow") == 0) {
    struct timespec t = {0, 300 * 1000 * 1000};
    nanosleep(&t, NULL);
    reply = dup_text("{\"slept\":true}");
  } else if (strcmp(command, "settings.get") == 0) {
    reply = strstr(payload, "\"theme\"") ? dup_text("{\"value\":\"dark\"}") : dup_text("{}");
  } else if (strcmp(command, "keychain.exists") == 0) {
    /* The quoted word in the payload picks the type of exists: boolean, string, number or absent. */
    if (strstr(payload, "\"yes\"")) reply = dup_text("{\"exists\":true,\"provider\":\"x\"}");
    else if (strstr(payload, "\"text\"")) reply = dup_text("{\"exists\":\"yes\"}");
    else if (strstr(payload, "\"one\"")) reply = dup_text("{\"exists\":1}");
    else reply = dup_text("{}");
  } else if (strcmp(command, "null.reply") == 0) {
    reply = NULL;
  } else if (strcmp(command, "bad.utf8") == 0) {
    reply = dup_text("{\"a\":\"\xff\"}");
  } else if (strcmp(command, "bad.json") == 0) {
    reply = dup_text("{");
  } else if (strcmp(command, "null.json") == 0) {
    reply = dup_text("null");
  } else if (strcmp(command, "two.members") == 0) {
    reply = dup_text("{\"error\":\"failed\",\"code\":1}");
  } else if (strcmp(command, "number.error") == 0) {
    reply = dup_text("{\"error\":5}");
  } else if (strncmp(command, "navigate.", 9) == 0 || strncmp(command, "ambrel.", 7) == 0 ||
             strncmp(command, "keychain.", 9) == 0 || strcmp(command, "provider.test") == 0 ||
             strcmp(command, "settings.set") == 0 || strcmp(command, "screenshot.capture") == 0) {
    /* keychain.exists is matched by its full name further up, so the keychain. prefix catches only
       the others. */
    reply = dup_text("{\"done\":true}");
  } else {
    /* The fixed text takes 29 bytes and the terminator 1, so 64 spare bytes are enough whatever
       the length of the name. */
    size_t n = strlen(command) + 64;
    reply = malloc(n);
    strcpy(reply, "{\"error\":\"Unknown command: ");
    strcat(reply, command);
    strcat(reply, "\"}");
  }

  pthread_mutex_lock(&lock);
  in_flight--;
  pthread_mutex_unlock(&lock);
  return reply;
}

/* in_flight is left alone: a call still running will lower it when it ends, and zeroing it here
   would take it to -1. */
void fake_app_reset(void) {
  pthread_mutex_lock(&lock);
  last_command[0] = 0;
  last_payload[0] = 0;
  calls = 0;
  max_in_flight = 0;
  pthread_mutex_unlock(&lock);
}

int fake_app_calls(void) { return calls; }
int fake_app_max_in_flight(void) { return max_in_flight; }
const char* fake_app_last_command(void) { return last_command; }
const char* fake_app_last_payload(void) { return last_payload; }
