/* The roster through glue.h as the application drives it: agents and their seats, loadouts and
 * their tuning columns, default seat assignments, and the argument checks. One scenario per process. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support.h"

/* The text value of "key" in a JSON object text (the first occurrence), copied into out. */
static void field(const char* json, const char* key, char* out, size_t size) {
  /* A key whose pattern (name, two quotes, colon, opening quote) is longer than 63 characters
     would be cut by snprintf and not match as meant, so keys stay short. */
  char pattern[64];
  const char* at;
  size_t n = 0;
  /* The pattern takes in the quotes on both sides of the key and the one that opens the value.
     Looking for id therefore skips "provider_id":"ambrel", and a value that is null or a number
     does not match. */
  snprintf(pattern, sizeof pattern, "\"%s\":\"", key);
  /* Emptied before the search, so a missing key or a NULL text leaves an empty string and not the
     bytes of an earlier call. */
  out[0] = '\0';
  if (!json || !(at = strstr(json, pattern))) return;
  at += strlen(pattern);
  /* Stops one byte short of size to keep room for the terminator: with size 64 at most 63
     characters are copied. */
  while (at[n] && at[n] != '"' && n + 1 < size) {
    out[n] = at[n];
    ++n;
  }
  out[n] = '\0';
}

/* Creates an agent and returns its id in `id`. */
static void create(const char* config_json, char* id, size_t size) {
  char* agent = glue_create_agent(config_json);
  CHECK(agent != NULL);
  /* The id is copied out before the agent text is freed, so the caller holds no pointer into a
     string of the core. */
  field(agent, "id", id, size);
  glue_free_string(agent);
}

/* Whether the names appear in this order in the text (which is freed). */
static int in_order(char* text, const char* const* names) {
  const char* from = text;
  /* A NULL text counts as a failure and keeps strstr from being reached. */
  int ok = text != NULL;
  char needle[64];
  for (; ok && *names; ++names) {
    snprintf(needle, sizeof needle, "\"name\":\"%s\"", *names);
    /* The search resumes at the previous match and not behind it, so the names in a list must
       differ from one another. Names missing from the list may stand in between without failing
       the check. */
    from = strstr(from, needle);
    ok = from != NULL;
  }
  /* Freed on success and failure alike, which lets callers pass the result of a glue call straight
     in. */
  glue_free_string(text);
  return ok;
}

/* Runs from the calls refused before glue_init through creation, edits, seats and deletion to the
   default assignments. The steps build on each other: Zed, Amy and Bob are made once, and later
   checks rely on the seats and deletions before them. */
static void agents(void) {
  char zed[64], amy[64], bob[64], json[512];
  /* Before the core is built. */
  CHECK(glue_get_all_agents() == NULL);
  /* The prefix differs from call to call while the cause after it stays the same, so each text is
     compared in full. */
  EXPECT_ERROR("Kivo DB not initialized: Halvory not initialized");
  CHECK(glue_sync_registry() == NULL);
  EXPECT_ERROR("Halvory not initialized: Halvory not initialized");
  CHECK(!glue_reset_agents_to_registry());
  EXPECT_ERROR("Halvory not initialized: Halvory not initialized");
  CHECK(glue_get_config() == NULL);
  EXPECT_ERROR("Failed to get config: Halvory not initialized");
  CHECK(glue_set_finder_sidebar(true) == HV_NOT_INITIALIZED);
  EXPECT_ERROR("Failed to set finder sidebar: Halvory not initialized");
  CHECK(glue_accept_agent_pending_fields("a", "[]") == HV_NOT_INITIALIZED);
  EXPECT_ERROR("Kivo DB not initialized: Halvory not initialized");
  CHECK(glue_list_agents() == NULL);
  EXPECT_ERROR("Halvory not initialized");
  CHECK(!glue_delete_agent("a"));
  CHECK(glue_get_all_skills() == NULL);
  EXPECT_ERROR("Halvory not initialized: Halvory not initialized");
  /* Has to follow the block above, whose checks hold only while no core exists. */
  CHECK(glue_init(glue_test_make_root()) == HV_SUCCESS);

  /* Created with the defaults, source "user", and an active "Default" loadout. */
  {
    /* The key "unknown" shows that a field the core does not know is ignored and does not make the
       creation fail. */
    char* agent = glue_create_agent("{\"name\":\"Zed\",\"avatar_ref\":\"kivo://content/default-agent.png\",\"unknown\":1}");
    /* One long needle checks the defaults, the order of the keys and that nothing stands between
       them. Adding or moving a field in the agent's JSON breaks this check. */
    CHECK(agent && strstr(agent, "\"name\":\"Zed\",\"avatar_ref\":\"kivo://content/default-agent.png\",\"accent_color\":null,"
                                 "\"evolution_tier\":1,\"level\":1,\"xp\":0.0,\"avatar_tintable\":false,\"source\":\"user\","
                                 "\"party_slot\":null,\"provider_id\":\"ambrel\",\"backend_model\":null"));
    field(agent, "id", zed, sizeof zed);
    glue_free_string(agent);
  }
  EXPECT_CONTAINS(glue_get_loadouts(zed), "\"name\":\"Default\",\"is_active\":true");
  create("{\"name\":\"Amy\",\"avatar_ref\":\"a\",\"accent_color\":\"#123456\",\"level\":4,\"xp\":2.5}", amy, sizeof amy);
  create("{\"name\":\"Bob\",\"avatar_ref\":\"b\",\"provider_id\":\"openai\",\"backend_model\":\"gpt\"}", bob, sizeof bob);

  /* An edit without an accent colour clears it; the source stays "user". */
  snprintf(json, sizeof json, "{\"id\":\"%s\",\"name\":\"Amy\",\"avatar_ref\":\"a2\",\"level\":5}", amy);
  /* An edit replaces and does not merge: Amy was created with xp 2.5 and the edit leaves xp out,
     so it reads back as 0.0, just as the accent colour falls back to null. */
  EXPECT_CONTAINS(glue_update_agent(json), "\"avatar_ref\":\"a2\",\"accent_color\":null,\"evolution_tier\":1,\"level\":5,\"xp\":0.0");
  EXPECT_CONTAINS(glue_get_agent(amy), "\"source\":\"user\"");
  /* The third argument becomes the agent's source, so "user" gives way to "cdn" below. */
  CHECK(glue_update_agent_avatar(amy, "kivo://content/amy.png", "cdn"));
  EXPECT_CONTAINS(glue_get_agent(amy), "\"avatar_ref\":\"kivo://content/amy.png\"");
  EXPECT_CONTAINS(glue_get_agent(amy), "\"source\":\"cdn\"");

  /* Seats: a taken slot or one out of range is refused and changes neither agent. */
  CHECK(glue_set_party_slot(zed, 2));
  /* Clears what earlier calls may have left, so the NULL check after the three refusals shows that
     they set no error text. */
  glue_clear_last_error();
  CHECK(!glue_set_party_slot(amy, 2));
  /* Slots 7 and 0 lie outside the range on either side, while slot 2 just above is valid but held
     by Zed. */
  CHECK(!glue_set_party_slot(amy, 7));
  CHECK(!glue_set_party_slot(amy, 0));
  EXPECT_ERROR(NULL);
  EXPECT_CONTAINS(glue_get_agent(amy), "\"party_slot\":null");
  EXPECT_CONTAINS(glue_get_agent(zed), "\"party_slot\":2");
  CHECK(glue_set_party_slot(amy, 1));
  /* An unknown agent is not an error here: the call succeeds, and the lists below hold only the
     three real agents. */
  CHECK(glue_set_party_slot("ghost", 3));
  {
    /* Seated agents come first by slot (Amy 1, Zed 2), then those without a seat. The party list
       leaves Bob out. */
    const char* const all[] = {"Amy", "Zed", "Bob", NULL};
    const char* const party[] = {"Amy", "Zed", NULL};
    CHECK(in_order(glue_get_all_agents(), all));
    CHECK(in_order(glue_get_party_agents(), party));
  }
  /* A slot of -1 gives the seat up, unlike 0, which is refused. */
  CHECK(glue_set_party_slot(zed, -1));
  {
    /* With Zed unseated the order is Amy in slot 1, then Bob before Zed. That is not the order of
       creation, as Zed was made first. */
    const char* const all[] = {"Amy", "Bob", "Zed", NULL};
    CHECK(in_order(glue_get_all_agents(), all));
  }

  /* Deletion, also of nothing; silent misses leave the last error alone. */
  CHECK(glue_delete_agent(bob));
  CHECK(glue_delete_agent("ghost"));
  CHECK(!glue_delete_agent(NULL));
  glue_clear_last_error();
  CHECK(glue_get_agent(bob) == NULL);
  CHECK(glue_get_model("nope") == NULL);
  CHECK(glue_get_loadout("nope") == NULL);
  CHECK(glue_get_active_loadout(bob) == NULL);
  CHECK(glue_get_agent_status("nope") == NULL);
  EXPECT_ERROR(NULL);
  /* The list calls answer an unknown or deleted agent with an empty array, where the single-object
     calls above return NULL. */
  EXPECT_TEXT(glue_get_loadouts(bob), "[]");
  /* Empty although Amy and Zed still exist, so this list is not the roster that
     glue_get_all_agents returns. */
  EXPECT_TEXT(glue_list_agents(), "[]");
  EXPECT_TEXT(glue_get_pending_agent_updates(), "[]");
  EXPECT_TEXT(glue_get_all_skills(), "[]");

  /* Default seat assignments: an agent placed where another sits takes the seat. */
  CHECK(glue_set_default_assignment("party", "participant", amy, 1));
  /* Contrast with glue_set_party_slot, which refuses a taken slot: here Zed displaces Amy from
     position 1 and the call succeeds. */
  CHECK(glue_set_default_assignment("party", "participant", zed, 1));
  {
    char* seats = glue_get_default_assignments("party");
    /* Seats are matched by agent id. Amy's id must be gone from the whole scope, which also shows
       that she was not moved to another position. */
    CHECK(seats && strstr(seats, zed) && !strstr(seats, amy));
    CHECK(seats && strstr(seats, "\"scope\":\"party\",\"role\":\"participant\""));
    CHECK(seats && strstr(seats, "\"position\":1,\"format_id\":null,\"source\":\"user\""));
    glue_free_string(seats);
  }
  /* The seat was stored with a null format_id, so asking for the "forum" format does not return
     it. */
  EXPECT_TEXT(glue_get_default_assignments_by_role("party", "participant", "forum"), "[]");
  CHECK(glue_remove_default_assignment("party", "participant", zed));
  /* A second removal of the same seat succeeds too, as the call asks only that the seat is gone. */
  CHECK(glue_remove_default_assignment("party", "participant", zed));
  EXPECT_TEXT(glue_get_default_assignments("party"), "[]");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* Each tuning column with a value of its type, one of another type, and null. */
static void loadouts(void) {
  /* A new tuning column needs one row here, and the loop below puts it through the whole cycle.
     The values are JSON texts, so a string value carries its own quotes inside the C string. */
  static const struct {
    const char* field;
    const char* good;
    /* Differs from the input where the type changes the form: top_p is given as 1 and reads back
       as 1.0. The seed 9007199254740993 is 2^53 + 1, which a double cannot hold, so it shows that
       integers are kept exactly. */
    const char* stored; /* how the good value reads back */
    /* Some rows fail by range and not by type: 4294967296 is 2^32, and 18446744073709551616 is
       2^64. The system_prompt row is not JSON at all. */
    const char* bad;
    /* Compared as a prefix, so a row may stop before the parser's own detail. */
    const char* refusal;
  } columns[] = {
      {"temperature", "0.5", "\"temperature\":0.5", "\"hot\"", "Invalid float value: invalid type: string \"hot\""},
      {"max_tokens", "256", "\"max_tokens\":256", "1.5", "Invalid int value: invalid type: floating point `1.5`"},
      {"top_p", "1", "\"top_p\":1.0", "true", "Invalid float value: invalid type: boolean `true`"},
      {"top_k", "40", "\"top_k\":40", "\"40\"", "Invalid int value: invalid type: string \"40\""},
      {"min_p", "0.05", "\"min_p\":0.05", "[]", "Invalid float value: invalid type: sequence"},
      {"frequency_penalty", "-0.5", "\"frequency_penalty\":-0.5", "{}", "Invalid float value: invalid type: map"},
      {"presence_penalty", "0.25", "\"presence_penalty\":0.25", "\"a\"", "Invalid float value: "},
      {"repetition_penalty", "1.1", "\"repetition_penalty\":1.1", "false", "Invalid float value: "},
      {"repetition_context_size", "64", "\"repetition_context_size\":64", "4294967296", "Invalid int value: "},
      {"stop_sequences", "\"[\\\"END\\\"]\"", "\"stop_sequences\":\"[\\\"END\\\"]\"", "[\"END\"]", "Invalid string value: "},
      {"seed", "9007199254740993", "\"seed\":9007199254740993", "18446744073709551616", "Invalid int value: "},
      {"reasoning", "true", "\"reasoning\":true", "1", "Invalid bool value: invalid type: integer `1`"},
      {"reasoning_effort", "\"high\"", "\"reasoning_effort\":\"high\"", "5", "Invalid string value: "},
      {"system_prompt", "\"Be brief\"", "\"system_prompt\":\"Be brief\"", "not json", "Invalid string value: "},
  };
  char agent[64], first[64], second[64], copy[64], null_value[64];
  size_t i;
  CHECK(glue_init(glue_test_make_root()) == HV_SUCCESS);
  create("{\"name\":\"Tuner\",\"avatar_ref\":\"t\"}", agent, sizeof agent);
  {
    char* active = glue_get_active_loadout(agent);
    /* The loadout under test is the one that came with the agent; it was not created by a call of
       its own. */
    field(active, "id", first, sizeof first);
    glue_free_string(active);
  }
  for (i = 0; i < sizeof columns / sizeof columns[0]; ++i) {
    CHECK(glue_update_loadout_field(first, columns[i].field, columns[i].good));
    EXPECT_CONTAINS(glue_get_loadout(first), columns[i].stored);
    /* The good value is still stored at this point, so the check after the refusal can tell an
       unchanged column from a cleared one. */
    CHECK(!glue_update_loadout_field(first, columns[i].field, columns[i].bad));
    EXPECT_ERROR_PREFIX(columns[i].refusal);
    EXPECT_CONTAINS(glue_get_loadout(first), columns[i].stored); /* a refusal changes nothing */
    CHECK(glue_update_loadout_field(first, columns[i].field, "null"));
    /* The closing quote after the name matters: the needle for reasoning cannot match
       reasoning_effort. */
    snprintf(null_value, sizeof null_value, "\"%s\":null", columns[i].field);
    EXPECT_CONTAINS(glue_get_loadout(first), null_value);
    /* Puts the value back, so the columns fill up row by row and later rows run against a loadout
       that already has the earlier ones set. */
    CHECK(glue_update_loadout_field(first, columns[i].field, columns[i].good));
  }
  /* Names off the list never reach the statement. */
  CHECK(!glue_update_loadout_field(first, "temperature = 9, name", "1"));
  EXPECT_ERROR("Invalid field name: temperature = 9, name");
  /* A loadout does have a name, but it is changed through glue_rename_loadout; this call accepts
     tuning columns only. */
  CHECK(!glue_update_loadout_field(first, "name", "\"x\""));
  EXPECT_ERROR("Invalid field name: name");
  CHECK(!glue_update_loadout_field(NULL, "seed", "1"));
  EXPECT_ERROR("loadout_id is null");
  CHECK(!glue_update_loadout_field(first, "seed", NULL));
  EXPECT_ERROR("value_json is null");
  glue_clear_last_error();
  /* The byte 0xff cannot occur in UTF-8. The call fails without setting an error text, unlike the
     NULL arguments above, hence the clearing before it. */
  CHECK(!glue_update_loadout_field(first, "seed", "\"\xff\""));
  EXPECT_ERROR(NULL);
  /* Neither the crafted field name nor the plain "name" changed the loadout's name. */
  EXPECT_CONTAINS(glue_get_loadout(first), "\"name\":\"Default\"");

  /* The only loadout stays; another can be created, activated, renamed, then the first deleted. */
  CHECK(!glue_delete_loadout(first));
  EXPECT_ERROR("Delete error: Cannot delete the only loadout for an agent");
  {
    char* made = glue_create_loadout(agent, "Second");
    CHECK(made && strstr(made, "\"name\":\"Second\",\"is_active\":false,\"temperature\":null"));
    field(made, "id", second, sizeof second);
    glue_free_string(made);
  }
  CHECK(glue_set_active_loadout(second));
  CHECK(!glue_set_active_loadout("nope"));
  {
    /* Second was created after Default yet is listed first once it is active. */
    const char* const order[] = {"Second", "Default", NULL};
    CHECK(in_order(glue_get_loadouts(agent), order));
  }
  CHECK(glue_rename_loadout(second, "Focus"));
  CHECK(!glue_rename_loadout(NULL, "x"));

  /* Skills go along with a duplicate, eager flags included. */
  CHECK(glue_equip_skill(second, "writing"));
  CHECK(glue_equip_skill(second, "coding"));
  /* Equipping the same skill again succeeds and adds no second entry, as the exact list read from
     the copy shows. */
  CHECK(glue_equip_skill(second, "coding"));
  CHECK(glue_set_skill_eager(second, "coding", true));
  CHECK(glue_update_loadout_field(second, "seed", "9007199254740993"));
  {
    char* dup = glue_duplicate_loadout(second, "Focus copy");
    /* The source is the active loadout, but its copy starts inactive. */
    CHECK(dup && strstr(dup, "\"name\":\"Focus copy\",\"is_active\":false"));
    CHECK(dup && strstr(dup, "\"seed\":9007199254740993"));
    field(dup, "id", copy, sizeof copy);
    glue_free_string(dup);
  }
  /* An exact comparison: coding appears once and before writing, although writing was equipped
     first. */
  EXPECT_TEXT(glue_get_loadout_skills(copy), "[{\"skill_id\":\"coding\",\"eager\":true},{\"skill_id\":\"writing\",\"eager\":false}]");
  EXPECT_TEXT(glue_get_loadout_mcps(copy), "[]");
  CHECK(glue_unequip_skill(copy, "writing"));
  EXPECT_TEXT(glue_get_loadout_skills(copy), "[{\"skill_id\":\"coding\",\"eager\":true}]");
  /* Allowed now because the agent has other loadouts; the same call was refused while this was the
     only one. */
  CHECK(glue_delete_loadout(first));
  CHECK(!glue_duplicate_loadout("nope", "x"));
  EXPECT_ERROR("Duplicate error: Source loadout not found");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* Arguments in the texts the application shows. */
static void argument_checks(void) {
  /* 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is a plain "(" and cannot continue it, so the
     text is malformed. */
  static const char bad[] = "\xc3\x28";
  CHECK(glue_init(glue_test_make_root()) == HV_SUCCESS);
  CHECK(glue_get_agent(NULL) == NULL);
  EXPECT_ERROR("agent_id is null");
  CHECK(glue_get_agent(bad) == NULL);
  EXPECT_ERROR("Invalid UTF-8 agent_id");
  CHECK(glue_create_agent(NULL) == NULL);
  EXPECT_ERROR("config_json is null");
  CHECK(glue_create_agent("{\"name\":\"x\"}") == NULL);
  EXPECT_ERROR_PREFIX("Invalid config JSON: missing field `avatar_ref`");
  /* The JSON is well formed and complete, so the failure comes from the update itself and carries
     a different prefix from the parse errors. */
  CHECK(glue_update_agent("{\"id\":\"ghost\",\"name\":\"x\",\"avatar_ref\":\"y\"}") == NULL);
  EXPECT_ERROR_PREFIX("Update error: ");
  CHECK(glue_accept_agent_pending_fields(NULL, "[]") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("agent_id is null");
  CHECK(glue_accept_agent_pending_fields(bad, "[]") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("agent_id is invalid UTF-8");
  /* A text of blanks alone counts as empty. */
  CHECK(glue_accept_agent_pending_fields(" \t", "[]") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("agent_id is empty");
  /* No agent "a" exists in this scenario, yet the error names fields_json: the arguments are
     checked before the agent is looked up. */
  CHECK(glue_accept_agent_pending_fields("a", NULL) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("fields_json is null");
  CHECK(glue_accept_agent_pending_fields("a", bad) == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("fields_json is invalid UTF-8");
  CHECK(glue_accept_agent_pending_fields("a", "[\"name\", 5]") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR_PREFIX("Invalid fields_json: invalid type: integer `5`");
  CHECK(glue_accept_agent_pending_fields("a", "{\"name\":true}") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR_PREFIX("Invalid fields_json: invalid type: map");
  /* Only now are both arguments well formed, so the missing agent is reported. The check leaves
     the exact status code open. */
  CHECK(glue_accept_agent_pending_fields("ghost", "[\"name\"]") != HV_SUCCESS);
  EXPECT_ERROR("Accept pending fields error: Agent not found: ghost");
  CHECK(glue_dismiss_agent_pending_update("ghost") != HV_SUCCESS);
  EXPECT_ERROR("Dismiss pending update error: Agent not found: ghost");
  /* The refused key is not stored, so the sync that follows still runs without one. */
  CHECK(glue_set_sync_anon_key("  ") == HV_INVALID_ARGUMENT);
  EXPECT_ERROR("sync anon key is empty");
  /* Without a key the catalog shipped beside the program stands in for the backend. */
  {
    char* synced = glue_sync_registry();
    CHECK(synced != NULL);
    glue_free_string(synced);
  }
  CHECK(glue_sync_registry_with_event(bad) == NULL);
  EXPECT_ERROR("event is invalid UTF-8");
  CHECK(glue_reset_agents_to_registry());
  CHECK(glue_list_compute_providers(bad) == NULL);
  EXPECT_ERROR("Invalid UTF-8 in category");
  CHECK(glue_list_access_modes(NULL) == NULL);
  EXPECT_ERROR("provider_id is null");
  CHECK(glue_create_compute_target("{\"port\":1}") == NULL);
  EXPECT_ERROR_PREFIX("Invalid config JSON: missing field `name`");
  /* A missing name fails while the JSON is parsed; a blank one parses and is refused afterwards,
     with a different text. */
  CHECK(glue_create_compute_target("{\"name\":\"  \"}") == NULL);
  EXPECT_ERROR("Create compute target error: Invalid argument: name is required");
  /* The store's own failure carries the prefix already: it is not given a second one. */
  {
    char* made = glue_create_compute_target("{\"id\":\"twice\",\"name\":\"A\"}");
    CHECK(made != NULL);
    glue_free_string(made);
  }
  CHECK(glue_create_compute_target("{\"id\":\"twice\",\"name\":\"B\"}") == NULL);
  EXPECT_ERROR("Create compute target error: UNIQUE constraint failed: compute_targets.id");
  CHECK(glue_delete_compute_target("twice"));
  /* Deleting an unknown compute target is an error, while glue_delete_agent accepts an unknown id. */
  CHECK(!glue_delete_compute_target("nope"));
  EXPECT_ERROR("Delete compute target error: Invalid argument: Compute target not found: nope");
  CHECK(!glue_set_active_access_mode("p", NULL));
  EXPECT_ERROR("mode_id is null");

  /* Configuration writes land in config.json and the running configuration. */
  CHECK(glue_set_sync_anon_key("key-1") == HV_SUCCESS);
  CHECK(glue_set_finder_sidebar(true) == HV_SUCCESS);
  EXPECT_CONTAINS(glue_get_config(), "\"finder_sidebar\":true");
  /* The key was written before the sidebar flag, so finding both shows that the second write kept
     the first. */
  EXPECT_CONTAINS(glue_get_config(), "\"anon_key\":\"key-1\"");
  CHECK(glue_deinit() == HV_SUCCESS);
}

/* The names are what the program expects as its first argument. A scenario runs only when it is
   listed here. */
static const GlueScenario scenarios[] = {
    {"agents", agents},
    {"loadouts", loadouts},
    {"argument_checks", argument_checks},
};

int main(int argc, char** argv) { return glue_test_main(argc, argv, scenarios, sizeof scenarios / sizeof scenarios[0]); }
