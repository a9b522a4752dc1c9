#include "Attic/Sections/Compute/ComputeSectionStore.h"

#include <expected>

#include "Environment/PoolTask.h"
#include "Services/Credentials/KeychainService.h"
#include "Services/Glue/Core/Compute.h"
#include "Services/Glue/Core/LocalEngine.h"
#include "Services/Glue/Core/Roster.h"

namespace kivo::attic {

using namespace compute;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }
std::string s(const QString& text) { return text.toStdString(); }

// The targets the core lists now (empty when the listing fails).
std::vector<ComputeTarget> listTargets() { return GlueService::listComputeTargets(); }

// The core's last error after a failed call on this thread, or the fallback when it left none.
QString failureText(const std::optional<std::string>& error, const char* fallback) {
  return error ? q(*error) : QString::fromUtf8(fallback);
}

// Creates the engine's target with its format; on failure the core's last error (none when it gave
// none, or when the configuration could not be written and the core was not called).
std::expected<void, std::optional<std::string>> createTarget(const TargetPlan& plan) {
  auto json = targetJson(plan.config, rawValue(plan.apiFormat));
  if (!json) return std::unexpected(std::nullopt);
  GlueService::clearLastError();
  GlueService::CoreString created(glue_create_compute_target(json->c_str()));
  if (!created) return std::unexpected(GlueService::getLastError());
  return {};
}

std::expected<void, std::optional<std::string>> deleteTarget(const std::string& id) {
  GlueService::clearLastError();
  if (!GlueService::deleteComputeTarget(id)) return std::unexpected(GlueService::getLastError());
  return {};
}

// The key checks of this run, by provider: the section is made each time the drawer shows it,
// and what a Test found holds until the key changes or the app quits. GUI thread only.
std::map<std::string, std::string>& keyChecksOfThisRun() {
  static std::map<std::string, std::string> checks;
  return checks;
}

QString noAccessModeText(const ComputeProvider& p) {
  return QStringLiteral("No access mode configured for ") + q(p.name) + u'.';
}

}  // namespace

// What an engine action hands back: the targets to show (none: keep) and the status line's change
// (none: keep; an empty inner value: hide it).
struct ComputeSectionStore::TargetsReply {
  std::optional<std::vector<ComputeTarget>> targets;
  std::optional<std::optional<QString>> status;
};

ComputeSectionStore::ComputeSectionStore(QObject* parent) : QObject(parent) { state_.cloudKeyChecks = keyChecksOfThisRun(); }

QVariantList ComputeSectionStore::cloudTabs() const {
  QVariantList out;
  for (const ComputeProvider& p : state_.cloudProviders)
    out.push_back(QVariantMap{{"id", q(p.id)},
                              {"name", q(p.name)},
                              {"selected", p.id == state_.selectedCloudProviderId},
                              {"configured", state_.configuredCloudProviders.contains(p.id)},
                              {"check", q(keyCheckOf(state_, p.id))}});
  return out;
}

QVariantMap ComputeSectionStore::cloudCard() const {
  const ComputeProvider* p = currentCloudProvider(state_);
  if (!p) return {};
  const CloudCard card = cloudCardFor(state_, *p);
  QVariantList modes;
  if (const auto* list = modesOf(state_, p->id))
    for (const ComputeAccessMode& m : *list) modes.push_back(QVariantMap{{"id", q(m.id)}, {"name", q(m.name)}});
  const ComputeAccessMode* chosen = selectedCloudMode(state_, p->id);
  const QString modeDefault =
      chosen && chosen->defaultBaseUrl ? composeEndpoint(q(*chosen->defaultBaseUrl), chosen->defaultPort) : QString();
  auto typed = state_.cloudEndpointByProvider.find(p->id);
  const QString typedText = typed == state_.cloudEndpointByProvider.end() ? QString() : typed->second;
  // The address the card's requests go to: the typed base URL, else the stored one, else the default.
  QString base = typedText.trimmed();
  if (base.isEmpty())
    if (const ComputeTarget* t = targetForProvider(state_, p->id); t && t->baseUrl) base = composeEndpoint(q(*t->baseUrl), t->port);
  if (base.isEmpty()) base = modeDefault;
  const QString calledUrl = requestUrl(base, formatFromRaw(q(card.apiFormat)).value_or(ComputeAPIFormat::ChatCompletions));
  return {{"provider", q(card.provider)},
          {"endpoint", typedText},
          {"requestUrl", calledUrl},
          {"endpointPlaceholder", modeDefault.isEmpty() ? QStringLiteral("https://host/v1 or http://127.0.0.1:8080/v1") : modeDefault},
          {"endpointSaved", targetForProvider(state_, p->id) != nullptr},
          {"endpointRequired", modeDefault.isEmpty()},
          {"credentialKey", q(card.credentialKey)},
          {"apiFormat", q(card.apiFormat)},
          {"check", q(keyCheckOf(state_, p->id))},
          {"name", card.name},
          {"description", card.description},
          {"placeholder", card.placeholder},
          {"identity", q(card.identity)},
          {"modes", modes},
          {"selectedModeId", q(selectedCloudModeId(state_, p->id))},
          {"modeDescription", chosen && chosen->description ? q(*chosen->description) : QString()}};
}

QVariantList ComputeSectionStore::engineTabs() const {
  QVariantList out;
  for (const ComputeProvider& p : state_.localProviders)
    out.push_back(QVariantMap{{"id", q(p.id)},
                              {"name", q(p.name)},
                              {"selected", p.id == state_.selectedEngineTabId},
                              {"configured", targetForProvider(state_, p.id) != nullptr}});
  return out;
}

QVariantMap ComputeSectionStore::engine() const {
  const ComputeProvider* p = currentEngineProvider(state_);
  if (!p) return {};
  const ComputeAccessMode* first = selectedLocalMode(state_, p->id);
  const auto allowed = supportedEngineFormats(first);
  QVariantList formats;
  for (ComputeAPIFormat f : allowed) formats.push_back(QVariantMap{{"raw", rawValue(f)}, {"label", label(f)}});
  auto text = [&](const std::map<std::string, QString>& map) {
    auto it = map.find(p->id);
    return it == map.end() ? QString() : it->second;
  };
  auto stored = state_.engineAPIFormatByProvider.find(p->id);
  const auto expanded = state_.isEngineSettingsExpandedByProvider.find(p->id);
  return {{"id", q(p->id)},
          {"name", q(p->name)},
          {"description", p->description ? q(*p->description) : QStringLiteral("Local inference engine")},
          {"connected", targetForProvider(state_, p->id) != nullptr},
          {"expanded", expanded != state_.isEngineSettingsExpandedByProvider.end() && expanded->second},
          {"endpoint", text(state_.engineEndpointByProvider)},
          {"formats", formats},
          {"apiFormat", rawValue(shownEngineFormat(
                            stored == state_.engineAPIFormatByProvider.end() ? std::nullopt
                                                                              : std::optional(stored->second),
                            first, allowed))},
          {"startHook", text(state_.engineStartHookByProvider)},
          {"stopHook", text(state_.engineStopHookByProvider)},
          {"healthCheck", shownHealthCheck(state_, p->id)}};
}

void ComputeSectionStore::loadAll() {
  const uint64_t token = ++loadToken_;
  loading_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [] {
        LoadSnapshot load;
        load.local = GlueService::listComputeProviders(std::string("local"));
        load.cloud = GlueService::listComputeProviders(std::string("cloud"));
        load.targets = GlueService::listComputeTargets();
        for (const auto* list : {&load.local, &load.cloud})
          for (const ComputeProvider& p : deduplicatedProviders(*list))
            load.modes.emplace_back(p.id, GlueService::listAccessModes(p.id));
        load.keyProviders = GlueService::getAPIKeyProviders().value_or(std::vector<GlueService::ProviderInfo>());
        if (auto accounts = KeychainService::storedAccounts())
          load.storedAccounts = std::set<std::string>(accounts->begin(), accounts->end());
        return load;
      },
      [this, token](LoadSnapshot load) {
        if (token != loadToken_) return;  // a newer load is on its way
        applyLoad(state_, load);
        loading_ = false;
        emit changed();
      });
}

void ComputeSectionStore::selectCloudProvider(const QString& id) {
  state_.selectedCloudProviderId = s(id);
  emit changed();
}

void ComputeSectionStore::selectEngineTab(const QString& id) {
  state_.selectedEngineTabId = s(id);
  emit changed();
}

void ComputeSectionStore::setStatus(std::optional<QString> message) { state_.statusMessage = std::move(message); }

void ComputeSectionStore::setActiveAccessMode(const QString& providerIdText, const QString& modeIdText) {
  if (busy_) return;
  const std::string providerId = s(providerIdText), modeId = s(modeIdText);
  const std::string previous = selectedCloudModeId(state_, providerId);
  state_.selectedCloudModeByProvider[providerId] = modeId;
  busy_ = true;
  emit changed();
  runOffThreadFor(
      this,
      [providerId, modeId]() -> std::optional<std::optional<std::string>> {
        GlueService::clearLastError();
        if (GlueService::setActiveAccessMode(providerId, modeId)) return std::nullopt;
        return GlueService::getLastError();
      },
      [this, providerId, previous](std::optional<std::optional<std::string>> failure) {
        busy_ = false;
        if (!failure) {
          setStatus(std::nullopt);
        } else {
          if (previous.empty()) state_.selectedCloudModeByProvider.erase(providerId);
          else state_.selectedCloudModeByProvider[providerId] = previous;
          setStatus(failureText(*failure, "Failed to set active access mode."));
        }
        emit changed();
      });
}

void ComputeSectionStore::updateConfiguredCloudState(const QString& providerId, bool configured) {
  if (configured) {
    state_.configuredCloudProviders.insert(s(providerId));
  } else {
    state_.configuredCloudProviders.erase(s(providerId));
    state_.cloudKeyChecks.erase(s(providerId));
    keyChecksOfThisRun() = state_.cloudKeyChecks;
  }
  emit changed();
}

void ComputeSectionStore::updateCloudKeyCheck(const QString& providerId, const QString& check) {
  if (check == u"valid" || check == u"invalid") state_.cloudKeyChecks[s(providerId)] = s(check);
  else state_.cloudKeyChecks.erase(s(providerId));
  keyChecksOfThisRun() = state_.cloudKeyChecks;
  emit changed();
}

void ComputeSectionStore::setCloudEndpoint(const QString& id, const QString& text) { state_.cloudEndpointByProvider[s(id)] = text; }

void ComputeSectionStore::saveCloudEndpoint(const QString& providerId) {
  if (busy_) return;
  const ComputeProvider* p = findProvider(state_.cloudProviders, s(providerId));
  if (!p) return;
  const ComputeAccessMode* mode = selectedCloudMode(state_, p->id);
  if (!mode) {
    setStatus(noAccessModeText(*p));
    emit changed();
    return;
  }
  const QString text = state_.cloudEndpointByProvider[p->id].trimmed();
  if (text.isEmpty()) {
    setStatus(QStringLiteral("Enter the base URL ") + q(p->name) + QStringLiteral(" is reached at."));
    emit changed();
    return;
  }
  GlueService::ComputeTargetConfig config;
  config.name = p->name;
  config.access_mode_id = mode->id;
  config.base_url = s(text);
  config.auth_type = mode->authType;
  config.credential_provider = mode->id;
  const ComputeTarget* stored = targetForProvider(state_, p->id);
  // The new address is stored before the old one goes, so a refused one leaves the stored one.
  startAction([config, old = stored ? std::optional(stored->id) : std::nullopt]() -> TargetsReply {
    GlueService::clearLastError();
    if (!GlueService::createComputeTarget(config))
      return {std::nullopt, failureText(GlueService::getLastError(), "Failed to store the base URL.")};
    if (old)
      if (auto deleted = deleteTarget(*old); !deleted)
        return {listTargets(), failureText(deleted.error(), "Failed to replace the stored base URL.")};
    return {listTargets(), std::optional<QString>()};
  });
}

void ComputeSectionStore::removeCloudEndpoint(const QString& providerId) {
  if (busy_) return;
  const ComputeTarget* target = targetForProvider(state_, s(providerId));
  state_.cloudEndpointByProvider[s(providerId)] = QString();
  if (!target) {
    emit changed();
    return;
  }
  startAction([id = target->id]() -> TargetsReply {
    if (auto deleted = deleteTarget(id); !deleted)
      return {std::nullopt, failureText(deleted.error(), "Failed to remove the base URL.")};
    return {listTargets(), std::optional<QString>()};
  });
}

void ComputeSectionStore::toggleEngineSettings(const QString& providerId) {
  bool& open = state_.isEngineSettingsExpandedByProvider[s(providerId)];
  open = !open;
  emit changed();
}

// Typed text is already on screen: storing it redraws nothing.
void ComputeSectionStore::setEngineEndpoint(const QString& id, const QString& text) { state_.engineEndpointByProvider[s(id)] = text; }
void ComputeSectionStore::setEngineStartHook(const QString& id, const QString& text) { state_.engineStartHookByProvider[s(id)] = text; }
void ComputeSectionStore::setEngineStopHook(const QString& id, const QString& text) { state_.engineStopHookByProvider[s(id)] = text; }
void ComputeSectionStore::setEngineHealthCheck(const QString& id, const QString& text) {
  state_.engineHealthCheckByProvider[s(id)] = text;
}

void ComputeSectionStore::setEngineAPIFormat(const QString& id, const QString& raw) {
  const auto allowed = supportedEngineFormats(selectedLocalMode(state_, s(id)));
  // A text that names no format stores the first allowed one, as any format outside the list does.
  const ComputeAPIFormat chosen = formatFromRaw(raw).value_or(allowed.empty() ? ComputeAPIFormat::ChatCompletions : allowed.front());
  state_.engineAPIFormatByProvider[s(id)] = storedEngineFormat(chosen, allowed);
  emit changed();
}

void ComputeSectionStore::startAction(std::function<TargetsReply()> job) {
  busy_ = true;
  emit changed();
  runOffThreadFor(this, std::move(job), [this](TargetsReply reply) {
    busy_ = false;
    if (reply.targets) state_.targets = std::move(*reply.targets);
    if (reply.status) setStatus(*reply.status);
    emit changed();
  });
}

void ComputeSectionStore::connectLocalProvider(const QString& providerId) {
  if (busy_) return;
  const ComputeProvider* p = findProvider(state_.localProviders, s(providerId));
  if (!p) return;
  auto plan = planEngineTarget(*p, selectedLocalMode(state_, p->id), engineSettings(state_, p->id));
  if (!plan) {
    setStatus(noAccessModeText(*p));
    emit changed();
    return;
  }
  startAction([plan = std::move(*plan)]() -> TargetsReply {
    if (auto created = createTarget(plan); !created)
      return {std::nullopt, failureText(created.error(), "Failed to connect local provider.")};
    return {listTargets(), std::optional<QString>()};
  });
}

void ComputeSectionStore::disconnectLocalProvider(const QString& providerId) {
  if (busy_) return;
  const ComputeTarget* target = targetForProvider(state_, s(providerId));
  if (!target) return;
  startAction([id = target->id]() -> TargetsReply {
    if (auto deleted = deleteTarget(id); !deleted)
      return {std::nullopt, failureText(deleted.error(), "Failed to disconnect local provider.")};
    return {listTargets(), std::optional<QString>()};
  });
}

void ComputeSectionStore::restartLocalProvider(const QString& providerId) {
  if (busy_) return;
  const ComputeTarget* target = targetForProvider(state_, s(providerId));
  const ComputeProvider* p = findProvider(state_.localProviders, s(providerId));
  if (!target || !p) {
    connectLocalProvider(providerId);
    return;
  }
  // The new target comes from the settings as they are now, so edits take effect.
  auto plan = planEngineTarget(*p, selectedLocalMode(state_, p->id), engineSettings(state_, p->id));
  startAction([id = target->id, plan = std::move(plan), noMode = noAccessModeText(*p)]() -> TargetsReply {
    if (auto deleted = deleteTarget(id); !deleted)
      return {std::nullopt, failureText(deleted.error(), "Failed to restart local provider.")};
    std::optional<QString> status;
    if (!plan)
      status = noMode;
    else if (auto created = createTarget(*plan); !created)
      status = failureText(created.error(), "Failed to connect local provider.");
    return {listTargets(), status};
  });
}

void ComputeSectionStore::testLocalProvider(const QString& providerId) {
  const ComputeProvider* p = findProvider(state_.localProviders, s(providerId));
  if (!p) return;
  const QString name = q(p->name);
  setStatus(QStringLiteral("Testing ") + name + QStringLiteral("..."));
  emit changed();
  runOffThreadFor(this, [id = p->id, format = engineTestFormat(state_, p->id)] { return GlueService::listModels(id, format); },
               [this, name](GlueService::ListModelsResult result) {
                 if (result) {
                   const size_t n = result->size();
                   setStatus(name + QStringLiteral(" is healthy (") + QString::number(n) + QStringLiteral(" model") +
                             (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(")."));
                 } else {
                   setStatus(name + QStringLiteral(" test failed: ") + q(result.error()));
                 }
                 emit changed();
               });
}

}  // namespace kivo::attic
