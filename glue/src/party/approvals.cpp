// A harness program's requests for permission in a party: the user's answer to a card, and the
// standing policy of each program.
#include <fmt/core.h>

#include "common/call.hpp"
#include "common/db.hpp"
#include "core/db/harness/approvals.hpp"
#include "core/party/approvals.hpp"
#include "party/runtime.hpp"

namespace approval_store = kivo::db::harness;

extern "C" {

// Tells a caller's mistake from a missing dispatcher by the code: HV_INVALID_ARGUMENT stands for a
// bad id, an unknown decision word or an id that no request waits under, HV_OTHER_ERROR for a
// runtime that cannot be had.
HvResult glue_party_answer_approval(const char* approval_id, const char* decision) {
  return glue::call("glue_party_answer_approval", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id = glue::required_text(approval_id, "approval_id");
    if (!id) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, id.error());
    auto word = glue::required_text(decision, "decision");
    if (!word) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, word.error());
    // The word is parsed before the runtime is fetched because get() builds the dispatcher on
    // first use; an unknown decision must not bring one up.
    const auto chosen = kivo::party::approval_decision_from_name(*word);
    if (!chosen) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("Invalid decision: {}", *word));
    auto runtime = glue::party_runtime::get();
    if (!runtime) return glue::fail(HvResult{HV_OTHER_ERROR}, runtime.error().to_string());
    if (!runtime->resources->approvals->answer(std::string(*id), *chosen))
      return glue::fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("No request waits under {}", *id));
    return HV_SUCCESS;
  });
}

// Two results are nested here: the outer one fails when with_db gives no connection and carries
// the kNoDb prefix, the inner one when the store's own read fails. Both must be tested before the
// double dereference that reaches the policy.
char* glue_get_harness_approval_policy(const char* harness_id) {
  return glue::call("glue_get_harness_approval_policy", (char*)nullptr, [&]() -> char* {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return glue::fail((char*)nullptr, id.error());
    auto read = glue::with_db([&](kivo::db::KivoDb& db) { return approval_store::get_approval_policy(db, std::string(*id)); });
    if (!read) return glue::fail((char*)nullptr, std::string(glue::kNoDb) + read.error().to_string());
    if (!*read) return glue::fail((char*)nullptr, read->error().to_string());
    return glue::c_string(approval_store::approval_policy_name(**read));
  });
}

// Only the text of harness_id is checked here, not whether such a program exists. The policy word
// is parsed before the database is touched, so an unknown word changes nothing.
HvResult glue_set_harness_approval_policy(const char* harness_id, const char* policy) {
  return glue::call("glue_set_harness_approval_policy", HvResult{HV_OTHER_ERROR}, [&]() -> HvResult {
    auto id = glue::required_text(harness_id, "harness_id");
    if (!id) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, id.error());
    auto word = glue::required_text(policy, "policy");
    if (!word) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, word.error());
    const auto chosen = approval_store::approval_policy_from_name(*word);
    if (!chosen) return glue::fail(HvResult{HV_INVALID_ARGUMENT}, fmt::format("Invalid policy: {}", *word));
    auto done = glue::with_db([&](kivo::db::KivoDb& db) { return approval_store::set_approval_policy(db, std::string(*id), *chosen); });
    // Both layers go through fail_with, which takes the error itself, instead of the fixed
    // HvResult used for bad arguments.
    if (!done) return glue::fail_with(done.error(), glue::kNoDb);
    if (!*done) return glue::fail_with(done->error(), "glue_set_harness_approval_policy failed: ");
    return HV_SUCCESS;
  });
}

}  // extern "C"
