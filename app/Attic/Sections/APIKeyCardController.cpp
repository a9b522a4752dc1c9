#include "Attic/Sections/APIKeyCardController.h"

#include "Environment/PoolTask.h"
#include "Attic/Sections/Compute/EndpointRules.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/LocalEngine.h"

namespace kivo::attic {

APIKeyCardController::APIKeyCardController(QObject* parent) : QObject(parent) {}

void APIKeyCardController::setKeyInput(const QString& text) {
  if (text == keyInput_) return;
  keyInput_ = text;
  emit changed();
}

QString APIKeyCardController::resultText() const {
  switch (result_) {
    case Result::None: return {};
    case Result::Success: return QStringLiteral("Valid");
    case Result::Failure: return failureText_;
  }
  return {};
}

void APIKeyCardController::setKeyCheck(const QString& check) {
  if (check == keyCheck_) return;
  keyCheck_ = check;
  // A check made before this card shows as its outcome; one the card made or cleared stands.
  if (result_ == Result::None && !isTesting_) {
    if (check == u"valid") setResult(Result::Success);
    else if (check == u"invalid") setResult(Result::Failure, compute::kInvalidKeyMessage);
  }
  emit changed();
}

void APIKeyCardController::setResult(Result result, QString text) {
  result_ = result;
  failureText_ = std::move(text);
}

void APIKeyCardController::refresh() {
  busy_ = true;
  emit changed();
  runOffThreadFor(this, [account = credentialKey_.toStdString()] { return KeychainService::hasCredential(account); },
               [this](bool stored) {
                 busy_ = false;
                 isConfigured_ = stored;
                 emit changed();
                 emit configuredChange(stored);
               });
}

void APIKeyCardController::saveKey() {
  if (!canSave()) return;
  busy_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [account = credentialKey_.toStdString(), key = keyInput_.toStdString()]() -> std::optional<std::string> {
        auto saved = KeychainService::storeCredential(account, key);
        if (!saved) return KeychainService::failureWords(saved.error());
        return std::nullopt;
      },
      [this](std::optional<std::string> failure) {
        busy_ = false;
        if (!failure) {
          isConfigured_ = true;
          emit configuredChange(true);
          emit keyCheckChange(QStringLiteral("untested"));
          isEditing_ = false;
          keyInput_.clear();
          setResult(Result::None);
        } else {
          // The store's reason, in its words: a keyring locked, a prompt left open, no service.
          setResult(Result::Failure, QStringLiteral("Save failed: ") + QString::fromStdString(*failure));
        }
        emit changed();
      });
}

void APIKeyCardController::startEditing() {
  isEditing_ = true;
  keyInput_.clear();
  setResult(Result::None);
  emit changed();
  emit focusRequested();
}

void APIKeyCardController::removeKey() {
  if (!isConfigured_ || busy_) return;
  busy_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [account = credentialKey_.toStdString()]() -> std::optional<std::string> {
        auto removed = KeychainService::removeCredential(account);
        if (!removed) return KeychainService::failureWords(removed.error());
        return std::nullopt;
      },
      [this](std::optional<std::string> failure) {
        busy_ = false;
        if (!failure) {
          isConfigured_ = false;
          emit configuredChange(false);
          emit keyCheckChange(QStringLiteral("untested"));
          keyInput_.clear();
          setResult(Result::None);
        } else {
          setResult(Result::Failure, QStringLiteral("Remove failed: ") + QString::fromStdString(*failure));
        }
        emit changed();
      });
}

void APIKeyCardController::testKey() {
  if (!canTest()) return;
  if (needsBaseUrl_ && testBaseUrl_.trimmed().isEmpty()) {
    setResult(Result::Failure, compute::kNeedsBaseUrlMessage);
    emit changed();
    return;
  }
  isTesting_ = true;
  setResult(Result::None);
  emit changed();
  runOffThreadFor(this, [provider = provider_.toStdString(), format = apiFormat_.toStdString(), base = testBaseUrl_.trimmed().toStdString()] {
                 return GlueService::listModelsAt(provider, format, base);
               },
               [this](GlueService::ListModelsResult listing) {
                 isTesting_ = false;
                 const compute::KeyTestResult outcome = compute::classifyKeyTest(listing);
                 if (outcome.success) setResult(Result::Success);
                 else setResult(Result::Failure, outcome.message);
                 emit changed();
                 // A provider out of reach says nothing of the key: it stays as it was last checked.
                 if (outcome.success) emit keyCheckChange(QStringLiteral("valid"));
                 else if (outcome.message == compute::kInvalidKeyMessage) emit keyCheckChange(QStringLiteral("invalid"));
               });
}

}  // namespace kivo::attic
