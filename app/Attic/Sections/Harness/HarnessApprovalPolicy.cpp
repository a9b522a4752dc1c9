/*
 * Keeps one harness's approval policy in step with the core: a new id or a successful write ends
 * in refresh(), which reads back what the core holds.
 */
#include "HarnessApprovalPolicy.h"

#include "Services/Glue/Core/Approvals.h"

namespace kivo::harness {

namespace {
QString lastError() { return QString::fromStdString(GlueService::getLastError().value_or("unknown error")); }
}  // namespace

void HarnessApprovalPolicy::setHarnessId(const QString& id) {
  if (id == harnessId_) return;
  harnessId_ = id;
  emit harnessIdChanged();
  refresh();
}

void HarnessApprovalPolicy::refresh() {
  if (harnessId_.isEmpty()) return;
  auto read = GlueService::getHarnessApprovalPolicy(harnessId_.toStdString());
  if (read) {
    policy_ = QString::fromStdString(*read);
    error_.clear();
  } else {
    // policy_ keeps its last value when the read fails.
    error_ = lastError();
  }
  emit policyChanged();
}

void HarnessApprovalPolicy::setPolicy(const QString& policy) {
  if (harnessId_.isEmpty()) return;
  auto done = GlueService::setHarnessApprovalPolicy(harnessId_.toStdString(), policy.toStdString());
  if (!done) {
    error_ = lastError();
    // errorMessage notifies through policyChanged too, so this shows the error though the policy
    // is unchanged.
    emit policyChanged();
    return;
  }
  refresh();
}

}  // namespace kivo::harness
