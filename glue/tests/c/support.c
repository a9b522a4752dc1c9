/*
 * Runs one named scenario in the process and turns its failed checks into the exit code. The
 * expectation helpers print each mismatch and add to a shared counter, so a scenario goes on after
 * a failure and the counter decides the result at the end. A scenario makes its data root before
 * glue_init, which also sets the environment and starts a watcher that deletes the folder once the
 * process is gone. The rest are helpers for child processes, HTTP requests, ports and files. The
 * macro must stand before the first include, or the headers do not declare pipe2.
 */
#define _GNU_SOURCE
#include "support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <unistd.h>

int glue_test_failures = 0;
/* Set by glue_test_main before the scenario runs; glue_test_run_child needs it to start the same
   program again. */
static const char* program = NULL;
static const char* argument = NULL;

void glue_test_fail_at(const char* file, int line, const char* what) {
  fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  ++glue_test_failures;
}

void glue_test_expect_error(const char* want, const char* file, int line) {
  char* got = glue_get_last_error();
  /* Two NULLs count as equal, which is how a test states that no error is set. */
  const int same = (got == NULL && want == NULL) || (got && want && strcmp(got, want) == 0);
  if (!same) {
    fprintf(stderr, "%s:%d: last error \"%s\", want \"%s\"\n", file, line, got ? got : "(null)",
            want ? want : "(null)");
    ++glue_test_failures;
  }
  glue_free_string(got);
}

void glue_test_expect_error_prefix(const char* prefix, const char* file, int line) {
  char* got = glue_get_last_error();
  if (!got || strncmp(got, prefix, strlen(prefix)) != 0) {
    fprintf(stderr, "%s:%d: last error \"%s\", want it to begin \"%s\"\n", file, line, got ? got : "(null)", prefix);
    ++glue_test_failures;
  }
  glue_free_string(got);
}

void glue_test_expect_contains(char* text, const char* needle, const char* file, int line) {
  if (!text || !strstr(text, needle)) {
    /* The last error is read only on a mismatch, to show why the core returned something else or
       NULL. */
    char* error = glue_get_last_error();
    fprintf(stderr, "%s:%d: \"%s\" does not contain \"%s\" (last error \"%s\")\n", file, line,
            text ? text : "(null)", needle, error ? error : "(null)");
    glue_free_string(error);
    ++glue_test_failures;
  }
  glue_free_string(text);
}

void glue_test_expect_text(char* text, const char* want, const char* file, int line) {
  if (!text || strcmp(text, want) != 0) {
    char* error = glue_get_last_error();
    fprintf(stderr, "%s:%d: \"%s\", want \"%s\" (last error \"%s\")\n", file, line, text ? text : "(null)", want,
            error ? error : "(null)");
    glue_free_string(error);
    ++glue_test_failures;
  }
  glue_free_string(text);
}

/* Static, so the pointer handed out stays valid for the life of the process; another call of
   glue_test_make_root overwrites the text behind it. */
static char data[4096];

static int remove_entry(const char* path, const struct stat* info, int flag, struct FTW* at) {
  (void)info;
  (void)flag;
  (void)at;
  remove(path);
  /* Zero tells nftw to go on, so one entry that cannot be removed does not stop the rest. */
  return 0;
}

/* The core keeps writing into the root until the process ends (it is never torn down), so the
 * root is removed by a small watcher once the test process has gone: the watcher waits for the
 * end of a pipe whose only writer is the test process (close-on-exec, so scenario children do not
 * hold it open). */
static void remove_when_done(const char* folder) {
  int ends[2];
  pid_t pid;
  /* Any value of this variable, even an empty one, keeps the folder for inspection. */
  if (getenv("KIVO_KEEP_TEST_ROOT")) return;
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  pid = fork();
  if (pid < 0) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  if (pid == 0) {
    /* The watcher runs as a grandchild, so the tests that count their live children never see it. */
    char byte;
    int devnull;
    /* Without this the watcher would hold a writing end itself and its read would never see the
       end of the pipe. */
    close(ends[1]);
    if (fork() != 0) _exit(0);
    devnull = open("/dev/null", O_RDWR);
    /* Lets go of the inherited output, so whoever reads the test's output to its end does not wait
       for the watcher. */
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    /* An interrupt from the terminal reaches the watcher too; it must outlive the test to clean
       up. */
    signal(SIGINT, SIG_IGN);
    while (read(ends[0], &byte, 1) > 0) {
    }
    /* FTW_DEPTH visits the contents before their folder, as remove needs folders empty. FTW_PHYS
       does not follow symbolic links, so nothing they point to outside the root is deleted. */
    nftw(folder, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    _exit(0);
  }
  /* Only the reading end is closed. The writing end stays open on purpose until the process ends,
     which is the watcher's signal. */
  close(ends[0]);
  /* Collects the middle process, which exits at once, so this wait is short. */
  waitpid(pid, NULL, 0);
}

const char* glue_test_root_data(void) { return data; }

const char* glue_test_make_root(void) {
  char folder[1024];
  char path[4096];
  const char* tmp = getenv("TMPDIR");
  /* The cut at 900 characters leaves room in the 1024 bytes for the suffix, whose six X must reach
     mkdtemp intact. */
  snprintf(folder, sizeof folder, "%.900s/glue-c-XXXXXX", tmp && *tmp ? tmp : "/tmp");
  if (!mkdtemp(folder)) {
    perror("mkdtemp");
    exit(2);
  }
  remove_when_done(folder);
  snprintf(path, sizeof path, "%s/home", folder);
  mkdir(path, 0700);
  setenv("HOME", path, 1);
  snprintf(path, sizeof path, "%s/cache", folder);
  mkdir(path, 0700);
  setenv("XDG_CACHE_HOME", path, 1);
  setenv("KIVO_MCP_REGISTRY_URL", "http://127.0.0.1:1", 1);
  setenv("KIVO_CREDENTIAL_STORE", "memory", 1);
  /* The data folder is only named here, while home and cache are created. */
  snprintf(data, sizeof data, "%s/data", folder);
  return data;
}

const char* glue_test_program(void) { return program; }
const char* glue_test_argument(void) { return argument; }

int glue_test_run_child(const char* scenario, const char* arg) {
  pid_t pid = fork();
  int status = 0;
  if (pid < 0) return -1;
  if (pid == 0) {
    execl(program, program, scenario, arg, (char*)NULL);
    /* Reached only when execl fails. The exit code 127 then reaches the caller as a failed
       scenario. */
    _exit(127);
  }
  if (waitpid(pid, &status, 0) != pid) return -1;
  /* A child ended by a signal has no exit status and gives -1, so a crash is not taken for a pass. */
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Present when the process runs under the leak sanitizer (LD_PRELOAD of libasan). */
void __lsan_do_leak_check(void) __attribute__((weak));

/* Ends the process: the core stays in its slot for the life of the process, so nothing is torn
 * down at exit; a leak check under the sanitizer runs first. */
static int finish(int code) {
  /* _exit does not flush the stdio buffers, so messages still waiting there would be lost. */
  fflush(stdout);
  fflush(stderr);
  /* The symbol is weak: its address is null when no sanitizer is loaded, and the call is skipped. */
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  _exit(code);
}

int glue_test_main(int argc, char** argv, const GlueScenario* scenarios, size_t count) {
  size_t i;
  program = argv[0];
  argument = argc > 2 ? argv[2] : NULL;
  if (argc < 2) {
    fprintf(stderr, "usage: %s <scenario> [argument]\n", argv[0]);
    return 2;
  }
  for (i = 0; i < count; ++i) {
    if (strcmp(scenarios[i].name, argv[1]) == 0) {
      scenarios[i].run();
      if (glue_test_failures) fprintf(stderr, "%s: %d check(s) failed\n", argv[1], glue_test_failures);
      return finish(glue_test_failures ? 1 : 0);
    }
  }
  fprintf(stderr, "unknown scenario %s\n", argv[1]);
  return 2;
}

typedef struct {
  char* data;
  size_t size;
} Buffer;

/* Appends one chunk and keeps the text terminated: a first chunk of 5 bytes allocates 6 and sets
   size to 5. Returning 0 when memory runs out makes libcurl abort the transfer, and the old block
   stays with the caller to free. */
static size_t collect(char* data, size_t size, size_t count, void* user) {
  Buffer* b = (Buffer*)user;
  size_t n = size * count;
  char* grown = realloc(b->data, b->size + n + 1);
  if (!grown) return 0;
  b->data = grown;
  memcpy(b->data + b->size, data, n);
  b->size += n;
  b->data[b->size] = '\0';
  return n;
}

char* glue_test_http(const char* method, const char* url, const char* auth, const char* json_body, long* status) {
  CURL* curl = curl_easy_init();
  struct curl_slist* headers = NULL;
  Buffer body = {NULL, 0};
  char bearer[512];
  CURLcode rc;
  if (!curl) return NULL;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Accept: application/json");
  if (auth) {
    snprintf(bearer, sizeof bearer, "Authorization: Bearer %s", auth);
    headers = curl_slist_append(headers, bearer);
  }
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  /* Ignores proxy settings from the environment, which could otherwise send loopback requests
     elsewhere. */
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 100L);
  /* libcurl does not copy this body, so it must stay valid until the transfer is done. */
  if (json_body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json_body);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  rc = curl_easy_perform(curl);
  if (status) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    free(body.data);
    return NULL;
  }
  /* A reply without a body becomes an empty string, so NULL means failure to the caller. */
  if (!body.data) body.data = calloc(1, 1);
  return body.data;
}

char* glue_test_mcp_tool(uint16_t port, const char* tool, const char* arguments_json) {
  char url[128];
  /* The fixed part of the request is 80 characters, so 128 covers it and the terminator. Both
     texts are inserted as they are: arguments_json must be valid JSON, and tool must need no
     escaping. */
  size_t n = strlen(tool) + strlen(arguments_json) + 128;
  char* request = malloc(n);
  char* reply;
  long status = 0;
  snprintf(url, sizeof url, "http://127.0.0.1:%u/kivo/mcp", (unsigned)port);
  snprintf(request, n, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"%s\",\"arguments\":%s}}",
           tool, arguments_json);
  reply = glue_test_http("POST", url, NULL, request, &status);
  free(request);
  return reply;
}

uint16_t glue_test_free_port(void) {
  struct sockaddr_in addr;
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  /* Port 0 from the cleared address lets the system choose, and getsockname reads the choice back.
     The result stays 0 if a step fails. */
  if (fd >= 0 && bind(fd, (struct sockaddr*)&addr, sizeof addr) == 0 && getsockname(fd, (struct sockaddr*)&addr, &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

char* glue_test_read_file(const char* path) {
  FILE* f = fopen(path, "rb");
  char* text;
  long size;
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  size = ftell(f);
  fseek(f, 0, SEEK_SET);
  text = malloc((size_t)size + 1);
  /* A short read yields an empty string and not a partial text. */
  if (fread(text, 1, (size_t)size, f) != (size_t)size) size = 0;
  text[size] = '\0';
  fclose(f);
  return text;
}

const char* glue_test_path(char* out, size_t size, const char* base, const char* rel) {
  snprintf(out, size, "%s/%s", base, rel);
  return out;
}
