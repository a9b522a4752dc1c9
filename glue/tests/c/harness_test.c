/* Harness programs through glue.h: finding them, running commands through the login shell, the
 * stored definitions with their configuration files, hook setup and the connection refusal. One
 * scenario per process. */
#define _DEFAULT_SOURCE
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support.h"

/* Exercises the harness calls of glue.h against files in a temporary HOME and compares the
   returned JSON, result codes and error texts with expected ones. main hands a table of named
   scenarios to glue_test_main. discovery, commands and harnesses each call make_home first,
   because it fills the static home buffer that put builds its paths from. harnesses prepares a
   database and two configuration files, then has glue_test_run_child run harnesses_child on the
   same data folder, so the child's expectations must match what harnesses stored. */
static char home[1024];

/* Writes a file (mode given) under the temporary HOME; its full path goes to out. */
static void put(const char* relative, const char* text, mode_t mode, char* out, size_t size) {
  /* The folder must already exist, since fopen creates only the file. out is filled before the
     open, so the caller has the path even when the open fails. */
  FILE* f;
  snprintf(out, size, "%s/%s", home, relative);
  f = fopen(out, "w");
  CHECK(f != NULL);
  if (!f) return;
  fputs(text, f);
  fclose(f);
  /* fopen never sets execute bits on a new file, and chmod is not reduced by the umask, so the
     tested mode is exact. */
  chmod(out, mode);
}

static void make_home(void) {
  glue_test_make_root();
  /* Read after glue_test_make_root so that it holds the HOME the scenario runs with. */
  snprintf(home, sizeof home, "%s", getenv("HOME"));
  {
    /* 1100 bytes leave room for a full home buffer plus the longest suffix: 1023 + 7 for "/.alpha"
       + the terminator. */
    char dir[1100];
    snprintf(dir, sizeof dir, "%s/bin", home);
    mkdir(dir, 0755);
    snprintf(dir, sizeof dir, "%s/other", home);
    mkdir(dir, 0755);
    /* Each harness's own settings folder. */
    snprintf(dir, sizeof dir, "%s/.zeta", home);
    mkdir(dir, 0755);
    snprintf(dir, sizeof dir, "%s/.alpha", home);
    mkdir(dir, 0755);
  }
}

/* Two files share the name kivo-tool, but just the one in bin has execute bits. A result that
   names the copy in other means the executable check was lost. */
static void discovery(void) {
  char tool[1200], plain[1200], claude[1200], want[4000], path_env[2500];
  char* text;
  make_home();
  put("bin/kivo-tool", "#!/bin/sh\n", 0755, tool, sizeof tool);
  put("other/kivo-tool", "not a program\n", 0644, plain, sizeof plain);
  put("bin/claude", "#!/bin/sh\n", 0755, claude, sizeof claude);
  /* other comes before bin, so the search meets the file without execute bits first and has to go
     on past it. */
  snprintf(path_env, sizeof path_env, "%s/other:%s/bin:relative/bin", home, home);
  setenv("PATH", path_env, 1);

  /* Other programs: the search path only when the defaults found nothing. */
  snprintf(want, sizeof want, "[\"%s\"]", tool);
  EXPECT_TEXT(glue_discover_binary("kivo-tool", NULL), want);
  /* Neither default counts: the first lacks execute bits and the second does not exist. The search
     path is therefore used and gives bin/kivo-tool. */
  EXPECT_TEXT(glue_discover_binary("kivo-tool", "[\"~/other/kivo-tool\",\"/no/such\"]"), want);
  snprintf(want, sizeof want, "[\"%s\"]", claude);
  /* A usable default ends the lookup, so the kivo-tool on the search path is not reported. The
     default's file name need not match the requested name. */
  EXPECT_TEXT(glue_discover_binary("kivo-tool", "[\"~/bin/claude\"]"), want);
  /* Harness programs: their locations and the search path, then the caller's defaults. */
  snprintf(want, sizeof want, "[\"%s\",\"%s\"]", claude, tool);
  /* Both sources find bin/claude, yet it is listed once, and first, although the caller's defaults
     name it second. */
  EXPECT_TEXT(glue_discover_binary("claude", "[\"~/bin/kivo-tool\",\"~/bin/claude\"]"), want);
  /* Finding nothing is a success with an empty array; NULL is kept for bad arguments. */
  EXPECT_TEXT(glue_discover_binary("nothing-here", NULL), "[]");

  CHECK(glue_discover_binary(NULL, NULL) == NULL);
  EXPECT_ERROR("glue_discover_binary: binary_name is null or invalid");
  CHECK(glue_discover_binary("claude", "{\"a\":1}") == NULL);
  EXPECT_ERROR("glue_discover_binary: failed to parse default_paths_json: expected a JSON array of strings");
  /* Truncated JSON: just the start is compared, because the rest of the message is the parser's
     own wording. */
  CHECK(glue_discover_binary("claude", "[") == NULL);
  EXPECT_ERROR_PREFIX("glue_discover_binary: failed to parse default_paths_json: ");

  /* Needs no core. */
  text = glue_discover_harnesses();
  /* One object out of a longer reply, so it is searched for as a substring; the fields must keep
     this order. */
  snprintf(want, sizeof want,
           "{\"harness_id\":\"claude-code\",\"display_name\":\"Claude Code\",\"binary_name\":\"claude\",\"detected_paths\":[\"%s\"],"
           "\"recommended_path\":\"%s\"}",
           claude, claude);
  CHECK(text && strstr(text, want));
  CHECK(text && strstr(text, "\"harness_id\":\"opencode\"") && strstr(text, "\"recommended_path\":null"));
  glue_free_string(text);

  CHECK(glue_is_executable(tool));
  CHECK(glue_is_executable("~/bin/kivo-tool"));
  CHECK(!glue_is_executable(plain));
  /* A directory is refused even though its search permission uses the same mode bits as execute
     permission. */
  CHECK(!glue_is_executable(home));
  CHECK(!glue_is_executable(NULL));
  snprintf(want, sizeof want, "%s/bin", home);
  EXPECT_TEXT(glue_expand_path("~/bin"), want);
  EXPECT_TEXT(glue_expand_path("~"), home);
  /* Just "~" alone or before a slash is expanded; "~user" comes back unchanged. */
  EXPECT_TEXT(glue_expand_path("~user/x"), "~user/x");
  /* The byte 0xff never occurs in valid UTF-8, so this is text that cannot be decoded. */
  CHECK(glue_expand_path("\xff") == NULL);
}

static void commands(void) {
  /* printf reuses its format for each argument, so the first row shows that a space, a
     substitution and a quote reach the program unexpanded. The others show separate output streams
     with exit status 3, -1 for a program ended by a signal, and -1 for one that outlasts its limit
     but keeps the output written so far. */
  static const struct {
    const char* program;
    const char* args;
    const char* limit; /* seconds: room for a login shell to start on a busy machine */
    const char* want;
  } runs[] = {
      {"printf", "[\"[%s]\",\"a b\",\"$(echo no)\",\"it's\"]", "60", "{\"stdout\":\"[a b][$(echo no)][it's]\",\"stderr\":\"\",\"exit_status\":0}"},
      {"sh", "[\"-c\",\"echo out; echo err >&2; exit 3\"]", "60", "{\"stdout\":\"out\\n\",\"stderr\":\"err\\n\",\"exit_status\":3}"},
      {"sh", "[\"-c\",\"echo before; kill -9 $$\"]", "60", "{\"stdout\":\"before\\n\",\"stderr\":\"\",\"exit_status\":-1}"},
      {"sh", "[\"-c\",\"echo early; sleep 30\"]", "5",
       "{\"stdout\":\"early\\n\",\"stderr\":\"Command timed out after 5 s\",\"exit_status\":-1}"},
  };
  size_t i;
  make_home();
  for (i = 0; i < sizeof runs / sizeof runs[0]; ++i) {
    /* Set before each call because the limit differs per row; the final 1 replaces the value left
       by the previous row. */
    setenv("KIVO_HARNESS_COMMAND_TIMEOUT_SECONDS", runs[i].limit, 1);
    EXPECT_TEXT(glue_run_harness_command(runs[i].program, runs[i].args), runs[i].want);
  }
  CHECK(glue_run_harness_command(NULL, "[]") == NULL);
  EXPECT_ERROR("glue_run_harness_command: binary_path is null or invalid");
  CHECK(glue_run_harness_command("sh", NULL) == NULL);
  EXPECT_ERROR("glue_run_harness_command: args_json is null or invalid");
  /* Valid JSON of the wrong shape: an array, but its element is a number. */
  CHECK(glue_run_harness_command("sh", "[1]") == NULL);
  EXPECT_ERROR("glue_run_harness_command: failed to parse args_json: expected a JSON array of strings");
}

/* The definitions the child reads at start: two with configuration files, one with a transport that
 * has no connection to open. */
static void harnesses(void) {
  char db_path[1200], json_path[1200], toml_path[1200];
  sqlite3* db = NULL;
  const char* data;
  char* sql_error = NULL;
  make_home();
  data = glue_test_root_data();
  /* Starting and stopping the library once leaves a database with the harnesses table that the
     INSERT below needs. It is stopped again before the file is opened directly. */
  CHECK(glue_init(data) == HV_SUCCESS);
  glue_deinit();
  put(".zeta/h.json", "{\"model\":{\"name\":\"a\"},\"on\":true}", 0644, json_path, sizeof json_path);
  put(".alpha/h.toml", "[model]\nname = \"b\"\nlevel = 2\n", 0644, toml_path, sizeof toml_path);
  snprintf(db_path, sizeof db_path, "%s/kivo.db", data);
  CHECK(sqlite3_open(db_path, &db) == SQLITE_OK);
  /* The formats are stored as 'JSON' and 'toml', and the child expects both files to be read, so
     letter case must not matter. beta shares the name Alpha with alpha, which makes the id decide
     their order, and has no configuration file. */
  CHECK(sqlite3_exec(db,
                     "INSERT INTO harnesses (id, name, binary_name, transport, config_file_path, config_format) VALUES "
                     "('zeta', 'Zeta', 'zeta', 'stdio', '~/.zeta/h.json', 'JSON'),"
                     "('alpha', 'Alpha', 'alpha', 'cli', '~/.alpha/h.toml', 'toml'),"
                     "('beta', 'Alpha', 'beta', 'stdio', NULL, NULL);",
                     NULL, NULL, &sql_error) == SQLITE_OK);
  if (sql_error) fprintf(stderr, "%s\n", sql_error);
  sqlite3_free(sql_error);
  /* Closed before the child starts, so this connection cannot hold a lock on the file the child
     opens. */
  sqlite3_close(db);
  CHECK(glue_test_run_child("harnesses_child", data) == 0);
}

/* Depends on the rows and files stored by harnesses, and its steps build on each other: later
   expectations include the values written earlier. */
static void harnesses_child(void) {
  static const struct {
    const char* id;
    HvResult code;
    const char* error; /* NULL: success */
  } setups[] = {
      {"claude-code", HV_SUCCESS, NULL},
      {"codex", HV_OTHER_ERROR, " failed: Codex "},
      {"opencode", HV_OTHER_ERROR, " failed: OpenCode"},
      {"nobody", HV_INVALID_ARGUMENT, ": unknown harness 'nobody'"},
      {NULL, HV_INVALID_ARGUMENT, ": harness_id is null or invalid"},
  };
  char* text;
  char expected[256];
  size_t i;
  CHECK(glue_init(glue_test_argument()) == HV_SUCCESS);

  /* By name, then id. */
  text = glue_get_all_harnesses();
  /* Compares positions within one string. zeta was inserted first but must come last. */
  CHECK(text && strstr(text, "\"id\":\"alpha\"") < strstr(text, "\"id\":\"beta\"") &&
        strstr(text, "\"id\":\"beta\"") < strstr(text, "\"id\":\"zeta\""));
  glue_free_string(text);
  EXPECT_TEXT(glue_get_harness_settings_schema("zeta"), "[]");

  /* Configuration files, JSON and TOML. */
  EXPECT_TEXT(glue_read_harness_config("zeta"), "{\"model.name\":\"a\",\"on\":true}");
  /* Nested tables are flattened to dotted keys in sorted order: the file has name before level,
     the result has level first. */
  EXPECT_TEXT(glue_read_harness_config("alpha"), "{\"model.level\":2,\"model.name\":\"b\"}");
  /* The value is JSON text, so "5" is stored as a number and reads back without quotes. */
  CHECK(glue_write_harness_config_setting("alpha", "model.level", "5") == 0);
  /* model.extra does not exist yet, so the write has to create it and leave model.name alone. */
  CHECK(glue_write_harness_config_setting("zeta", "model.extra.deep", "[\"x\"]") == 0);
  EXPECT_TEXT(glue_read_harness_config("alpha"), "{\"model.level\":5,\"model.name\":\"b\"}");
  EXPECT_TEXT(glue_read_harness_config("zeta"), "{\"model.extra.deep\":[\"x\"],\"model.name\":\"a\",\"on\":true}");
  CHECK(glue_write_harness_config_setting("alpha", "model.none", "null") == -1);
  EXPECT_ERROR("Write harness config setting error: Invalid argument: TOML does not support null values");
  CHECK(glue_write_harness_config_setting("alpha", " ", "1") == -1);
  EXPECT_ERROR("Write harness config setting error: Invalid argument: Harness config key cannot be empty");
  /* model.name already holds the string "b", so it cannot also contain a key x. */
  CHECK(glue_write_harness_config_setting("alpha", "model.name.x", "1") == -1);
  EXPECT_ERROR_PREFIX("Write harness config setting error: Cannot set key ");
  /* A known harness without a configuration path gets a different error from an unknown harness. */
  CHECK(glue_read_harness_config("beta") == NULL);
  EXPECT_ERROR("Query error: Harness 'beta' is missing config_file_path");
  CHECK(glue_read_harness_config("nobody") == NULL);
  EXPECT_ERROR("Query error: Harness not found: nobody");

  /* The configured program path. */
  CHECK(glue_set_harness_configured_binary_path("zeta", "/opt/zeta") == HV_SUCCESS);
  EXPECT_CONTAINS(glue_get_all_harnesses(), "\"configured_binary_path\":\"/opt/zeta\"");
  /* NULL is accepted here, unlike for most arguments in this scenario, while undecodable text is
     refused. */
  CHECK(glue_set_harness_configured_binary_path("zeta", NULL) == HV_SUCCESS);
  CHECK(glue_set_harness_configured_binary_path("zeta", "\xff") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_set_harness_configured_binary_path: configured_binary_path is invalid");

  /* The server's port: a harness without a transport row gets one on loopback; bad ports and
   * unknown harnesses change nothing. */
  CHECK(glue_set_harness_port("zeta", 4097) == HV_SUCCESS);
  EXPECT_CONTAINS(glue_get_all_harnesses(), "\"transport_config\":{\"id\":\"zeta\",\"host\":\"127.0.0.1\",\"port\":4097");
  /* The second call changes the port of the row made by the first and keeps its host. */
  CHECK(glue_set_harness_port("zeta", 5000) == HV_SUCCESS);
  EXPECT_CONTAINS(glue_get_all_harnesses(), "\"host\":\"127.0.0.1\",\"port\":5000");
  /* 0 and 65536 lie just outside the range 1 to 65535. Port 5000 is read back afterwards to show
     that neither was stored. */
  CHECK(glue_set_harness_port("zeta", 0) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_set_harness_port failed: Invalid argument: Harness port must be from 1 to 65535, not 0");
  CHECK(glue_set_harness_port("zeta", 65536) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_set_harness_port failed: Invalid argument: Harness port must be from 1 to 65535, not 65536");
  EXPECT_CONTAINS(glue_get_all_harnesses(), "\"port\":5000");
  CHECK(glue_set_harness_port("nobody", 4096) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_set_harness_port failed: Invalid argument: Harness not found: nobody");
  CHECK(glue_set_harness_port(NULL, 4096) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("glue_set_harness_port: harness_id is null or invalid");

  /* The standing policy for a program's requests: ask until set, kept as set, bad words refused. */
  EXPECT_TEXT(glue_get_harness_approval_policy("zeta"), "ask");
  CHECK(glue_set_harness_approval_policy("zeta", "allow_in_folder") == HV_SUCCESS);
  EXPECT_TEXT(glue_get_harness_approval_policy("zeta"), "allow_in_folder");
  CHECK(glue_set_harness_approval_policy("zeta", "sometimes") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("Invalid policy: sometimes");
  EXPECT_TEXT(glue_get_harness_approval_policy("zeta"), "allow_in_folder");
  CHECK(glue_set_harness_approval_policy(NULL, "deny") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("harness_id is null");
  /* An answer to a request nobody waits on, or in words the party does not take. */
  CHECK(glue_party_answer_approval("nobody-waits", "allow_once") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("No request waits under nobody-waits");
  /* No request waits under this id either, so getting the decision error shows that the word is
     checked before the request is looked up. */
  CHECK(glue_party_answer_approval("nobody-waits", "maybe") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("Invalid decision: maybe");

  /* Connections: statuses, and the refusal of a transport with nothing to open. */
  EXPECT_TEXT(glue_get_harness_status("zeta"),
              "{\"harness_id\":\"zeta\",\"harness_name\":\"Zeta\",\"transport_type\":\"stdio\",\"state\":\"idle\",\"error_message\":null}");
  CHECK(glue_get_harness_status("nobody") == NULL);
  EXPECT_CONTAINS(glue_harness_list_statuses(), "\"harness_id\":\"alpha\"");
  CHECK(!glue_connect_harness("alpha"));
  EXPECT_ERROR("glue_connect_harness failed: Harness 'alpha' uses transport 'cli', which has no connection to open");
  CHECK(!glue_connect_harness("nobody"));
  EXPECT_ERROR("glue_connect_harness failed: Harness not found: nobody");
  CHECK(!glue_connect_harness(NULL));
  EXPECT_ERROR("glue_connect_harness: harness_id is null or invalid");
  /* Disconnecting a harness that was never connected succeeds; an unknown id fails. */
  CHECK(glue_disconnect_harness("zeta"));
  CHECK(!glue_disconnect_harness("nobody"));
  EXPECT_ERROR("glue_disconnect_harness failed: Harness not found: nobody");

  /* Hook setup for each id. */
  CHECK(!glue_is_harness_configured("claude-code"));
  for (i = 0; i < sizeof setups / sizeof setups[0]; ++i) {
    const char* names[] = {"glue_configure_harness", "glue_unconfigure_harness"};
    size_t n;
    for (n = 0; n < 2; ++n) {
      /* Configure runs before unconfigure, so claude-code is seen as configured in the first pass
         and is no longer configured after the loop. */
      HvResult got = n == 0 ? glue_configure_harness(setups[i].id) : glue_unconfigure_harness(setups[i].id);
      if (setups[i].error == NULL) {
        CHECK(got == HV_SUCCESS);
        if (n == 0) CHECK(glue_is_harness_configured("claude-code"));
        continue;
      }
      CHECK(got != HV_SUCCESS);
      /* For HV_OTHER_ERROR rows any failure code passes; HV_INVALID_ARGUMENT must match exactly. */
      if (setups[i].code == HV_INVALID_ARGUMENT) CHECK(got == HV_INVALID_ARGUMENT);
      /* The table holds just the text after the function name: "glue_configure_harness" and ":
         unknown harness 'nobody'" join into the full message. */
      snprintf(expected, sizeof expected, "%s%s", names[n], setups[i].error);
      if (setups[i].code == HV_INVALID_ARGUMENT) EXPECT_ERROR(expected);
      else EXPECT_ERROR_PREFIX(expected);
    }
  }
  CHECK(!glue_is_harness_configured("claude-code"));
  CHECK(!glue_is_harness_configured("codex"));
  glue_deinit();
}

int main(int argc, char** argv) {
  /* harnesses starts harnesses_child by this name, so the two strings must stay equal. */
  static const GlueScenario scenarios[] = {
      {"discovery", discovery}, {"commands", commands}, {"harnesses", harnesses}, {"harnesses_child", harnesses_child}};
  return glue_test_main(argc, argv, scenarios, sizeof scenarios / sizeof scenarios[0]);
}
