#include "Widgets/Roster/AgentCreate/AgentCreateScreen.h"

#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Cockpit/OverlayLayer/OverlayController.h"
#include "Services/Glue/Core/Content.h"
#include "Stores/AgentStore.h"
#include "Theme/PaletteColors.h"

namespace kivo {
namespace {

bool isSpaceOrTab(QChar c) { return c == u' ' || c == u'\t'; }

QFuture<bool> whenSucceeded(QFuture<AgentStore::Result<bool>> outcome) {
  return outcome.then([](const AgentStore::Result<bool>& r) { return r.value_or(false); });
}

}  // namespace

QString trimSpacesAndTabs(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrTab(text[begin])) ++begin;
  while (end > begin && isSpaceOrTab(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

QStringList missingDraftItems(const AgentCreationDraft& draft) {
  QStringList missing;
  if (trimSpacesAndTabs(draft.name()).isEmpty()) missing << QStringLiteral("Name");
  if (!draft.hasAvatarImage()) missing << QStringLiteral("Avatar");
  if (trimSpacesAndTabs(draft.modelId()).isEmpty()) missing << QStringLiteral("Model ID");
  if (!draft.hasSelectedColor()) missing << QStringLiteral("Accent Color");
  return missing;
}

QString validationMessageFor(const AgentCreationDraft& draft) {
  const QStringList missing = missingDraftItems(draft);
  return missing.isEmpty() ? QString() : QStringLiteral("Required: ") + missing.join(QStringLiteral(", "));
}

bool canSaveDraft(const AgentCreationDraft& draft) { return missingDraftItems(draft).isEmpty() && draft.hasChanges(); }

QString accentColorText(const QColor& color) { return toHexString(color).value_or(QStringLiteral("purple")); }

AgentSaveServices AgentSaveServices::over(AgentStore& store) {
  return {
      [](const QString& path) -> std::optional<QString> {
        const auto ref = GlueService::storeContent(std::filesystem::path(path.toStdString()));
        if (!ref) return std::nullopt;
        return QString::fromStdString(*ref);
      },
      [&store](const AgentDraft& draft) { return whenSucceeded(store.createAgent(draft)); },
      [&store](const QString& id, const AgentDraft& draft) { return whenSucceeded(store.updateAgent(id, draft)); },
      [&store](const QString& id) { return whenSucceeded(store.deleteAgent(id)); },
  };
}

AgentCreateScreen::AgentCreateScreen(QObject* parent)
    : AgentCreateScreen(AgentCreationDraft::shared(), AgentSaveServices::over(AgentStore::shared()), parent) {}

AgentCreateScreen::AgentCreateScreen(AgentCreationDraft& draft, AgentSaveServices services, QObject* parent)
    : QObject(parent), draft_(draft), services_(std::move(services)) {
  pool_.setMaxThreadCount(1);
  connect(&draft_, &AgentCreationDraft::changed, this, &AgentCreateScreen::stateChanged);
}

AgentCreateScreen::~AgentCreateScreen() { pool_.waitForDone(); }

void AgentCreateScreen::setShowDeleteConfirmation(bool value) {
  if (value == showDeleteConfirmation_) return;
  showDeleteConfirmation_ = value;
  emit stateChanged();
}

void AgentCreateScreen::setSaving(bool value) {
  if (value == isSaving_) return;
  isSaving_ = value;
  emit stateChanged();
}

QString AgentCreateScreen::deleteMessage() const {
  return QStringLiteral("Are you sure you want to delete ") + draft_.name() +
         QStringLiteral("? This action cannot be undone.");
}

void AgentCreateScreen::begin(bool editing) {
  if (!editing) draft_.clear();
}

void AgentCreateScreen::close() {
  draft_.clear();
  emit dismissRequested();
}

void AgentCreateScreen::confirmDelete() {
  setShowDeleteConfirmation(false);
  (void)deleteAgent();
}

QFuture<void> AgentCreateScreen::saveAgent() {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<void> over = done->future();
  setSaving(true);

  const auto picked = draft_.selectedAvatar();
  const auto existing = draft_.existingAvatarRef();
  if (!picked && !existing) {
    setSaving(false);
    done->finish();
    return over;
  }
  // The values as they are when the user saved; the avatar reference follows once known.
  AgentDraft values{trimSpacesAndTabs(draft_.name()), QString(),      accentColorText(draft_.accentColor()),
                    draft_.level(),                   draft_.xp(),    draft_.avatarTintable(),
                    draft_.selectedBackend(),         draft_.modelIdForSave()};
  const auto editingId = draft_.editingAgentId();

  auto reference = std::make_shared<QPromise<std::optional<QString>>>();
  reference->start();
  QFuture<std::optional<QString>> known = reference->future();
  if (picked) {
    pool_.start([reference, store = services_.storeContent, url = *picked] {
      reference->addResult(url.isLocalFile() ? store(url.toLocalFile()) : std::nullopt);
      reference->finish();
    });
  } else {
    reference->addResult(existing);
    reference->finish();
  }

  known.then(this, [this, done, values, editingId](std::optional<QString> ref) mutable {
    if (!ref) {
      setSaving(false);
      done->finish();
      return;
    }
    values.avatarRef = *ref;
    QFuture<bool> stored =
        editingId ? services_.updateAgent(*editingId, values) : services_.createAgent(values);
    stored.then(this, [this, done](bool ok) {
      if (ok) draft_.clear();
      setSaving(false);
      done->finish();
      if (ok) emit dismissRequested();
    });
  });
  return over;
}

QFuture<void> AgentCreateScreen::deleteAgent() {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<void> over = done->future();
  const auto id = draft_.editingAgentId();
  if (!id) {
    done->finish();
    return over;
  }
  services_.deleteAgent(*id).then(this, [this, done](bool ok) {
    if (ok) draft_.clear();
    done->finish();
    if (ok) emit dismissRequested();
  });
  return over;
}

bool registerAgentCreation(QQmlEngine* engine) {
  auto* view = new QQmlComponent(
      engine, QUrl(QStringLiteral("qrc:/qt/qml/Kivo/Widgets/Roster/AgentCreate/AgentCreateView.qml")), engine);
  if (view->isError()) {
    std::printf("[AgentCreateView] %s\n", qPrintable(view->errorString().trimmed()));
    std::fflush(stdout);
    return false;
  }
  OverlayRegistry::shared()->registerView(OverlayRegistry::agentCreation, view);
  auto& services = OverlayController::sharedServices();
  // The agent as the roster holds it now; an agent the roster does not know leaves a fresh draft, so
  // the screen never edits another agent's leftovers.
  services.loadDraftForEditing = [](const QVariantMap& agent) {
    auto& draft = AgentCreationDraft::shared();
    if (const auto known = AgentStore::shared().agent(agent.value(QStringLiteral("id")).toString()))
      draft.loadForEditing(*known);
    else
      draft.clear();
  };
  if (!services.agentById) {
    services.agentById = [](const QString& id) -> std::optional<QVariantMap> {
      const auto known = AgentStore::shared().agent(id);
      return known ? std::optional(known->toVariantMap()) : std::nullopt;
    };
  }
  return true;
}

}  // namespace kivo
