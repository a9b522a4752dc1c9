/*
 * Passes the user's approval answers and the standing policies to the core, with ids, decisions
 * and policies handed over as given, without checking them here. The two writes go through
 * statusCall and are logged; the one read goes through textCall.
 */
#include "Services/Glue/Core/Approvals.h"

namespace kivo::GlueService {

Result<bool> partyAnswerApproval(const std::string& approvalId, const std::string& decision) {
  return statusCall("glue_party_answer_approval", Logging::Logged,
                    [&] { return glue_party_answer_approval(approvalId.c_str(), decision.c_str()); });
}

Result<std::string> getHarnessApprovalPolicy(const std::string& harnessId) {
  return textCall("glue_get_harness_approval_policy", [&] { return glue_get_harness_approval_policy(harnessId.c_str()); });
}

Result<bool> setHarnessApprovalPolicy(const std::string& harnessId, const std::string& policy) {
  return statusCall("glue_set_harness_approval_policy", Logging::Logged,
                    [&] { return glue_set_harness_approval_policy(harnessId.c_str(), policy.c_str()); });
}

}  // namespace kivo::GlueService
