/* The application's event callback as a test fixture, written in C as the application's own is:
 * two callbacks that copy what they are given (the texts live only for the call), with a record of
 * the last event and of every payload seen, safe to enter from several threads at once. */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#define MAX_EVENTS 20000

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int calls_a;
static int calls_b;
static char last_name[128];
static char* last_payload;
static char* payloads[MAX_EVENTS];
static int payload_count;

static void record(int* counter, const char* name, const char* payload) {
  size_t n = strlen(payload) + 1;
  char* copy = malloc(n);
  memcpy(copy, payload, n);
  pthread_mutex_lock(&lock);
  (*counter)++;
  strncpy(last_name, name, sizeof last_name - 1);
  last_name[sizeof last_name - 1] = '\0';
  free(last_payload);
  last_payload = malloc(n);
  memcpy(last_payload, payload, n);
  if (payload_count < MAX_EVENTS) payloads[payload_count++] = copy;
  else free(copy);
  pthread_mutex_unlock(&lock);
}

void recorder_callback_a(const char* name, const char* payload) { record(&calls_a, name, payload); }
void recorder_callback_b(const char* name, const char* payload) { record(&calls_b, name, payload); }

void recorder_reset(void) {
  pthread_mutex_lock(&lock);
  calls_a = 0;
  calls_b = 0;
  last_name[0] = '\0';
  free(last_payload);
  last_payload = NULL;
  for (int i = 0; i < payload_count; i++) free(payloads[i]);
  payload_count = 0;
  pthread_mutex_unlock(&lock);
}

int recorder_calls_a(void) {
  pthread_mutex_lock(&lock);
  int n = calls_a;
  pthread_mutex_unlock(&lock);
  return n;
}

int recorder_calls_b(void) {
  pthread_mutex_lock(&lock);
  int n = calls_b;
  pthread_mutex_unlock(&lock);
  return n;
}

/* Copies the last name and payload into the caller's buffers (empty when nothing was seen). */
void recorder_last(char* name, size_t name_size, char* payload, size_t payload_size) {
  pthread_mutex_lock(&lock);
  strncpy(name, last_name, name_size - 1);
  name[name_size - 1] = '\0';
  strncpy(payload, last_payload ? last_payload : "", payload_size - 1);
  payload[payload_size - 1] = '\0';
  pthread_mutex_unlock(&lock);
}

int recorder_payload_count(void) {
  pthread_mutex_lock(&lock);
  int n = payload_count;
  pthread_mutex_unlock(&lock);
  return n;
}

const char* recorder_payload(int i) { return payloads[i]; }
