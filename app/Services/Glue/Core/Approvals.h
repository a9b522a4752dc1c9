#pragma once
// A harness program's requests for permission: the user's answer to a party card, and each
// program's standing policy ("ask", "allow_in_folder", "deny").
#include <string>

#include "Services/Glue/Core/GlueService.h"

namespace kivo::GlueService {

// decision: "allow_once", "allow_always" or "deny".
Result<bool> partyAnswerApproval(const std::string& approvalId, const std::string& decision);
Result<std::string> getHarnessApprovalPolicy(const std::string& harnessId);
Result<bool> setHarnessApprovalPolicy(const std::string& harnessId, const std::string& policy);

}  // namespace kivo::GlueService
