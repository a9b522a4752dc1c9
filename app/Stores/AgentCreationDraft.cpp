/*
 * Keeps the values of the agent form while they are edited and works out which model id gets
 * stored. Loading an agent fills the current values and a second set of originals, and hasChanges
 * compares the two. The model id on screen is judged against expectedModelId: selectBackend uses
 * it to decide whether the text may be replaced, and modelIdForSave to decide whether it is the
 * user's own. Calls for core data and image files go through services_.
 */
#include "Stores/AgentCreationDraft.h"

#include <QPainter>

#include "Environment/AppSingleton.h"
#include "Services/Glue/Core/Content.h"
#include "Services/Glue/Core/Roster.h"
#include "Widgets/Roster/AgentDetail/AgentConfig.h"
#include "Widgets/Roster/AgentDetail/AvatarImages.h"

namespace kivo {
namespace {

// The text trimmed of white space and newlines; none when nothing is left.
std::optional<QString> nonBlank(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

QVariant textOrNull(const std::optional<QString>& text) { return text ? QVariant(*text) : QVariant(); }

// The picture of an agent whose own never arrived: a grey head and shoulders on a clear square,
// which a tinted avatar takes its colour on like any other.
QImage placeholderAvatar() {
  constexpr int kSide = avatar::kDecodedSide;
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x8e, 0x8e, 0x93));
  p.drawEllipse(QRectF(kSide * 0.32, kSide * 0.14, kSide * 0.36, kSide * 0.36));
  // This ellipse runs to 0.56 + 0.60 = 1.16 of the side, so the image edge cuts it off and leaves
  // shoulders instead of an oval.
  p.drawEllipse(QRectF(kSide * 0.16, kSide * 0.56, kSide * 0.68, kSide * 0.60));
  return image;
}

}  // namespace

DraftServices DraftServices::core() {
  return {
      [](const QString& version, const QString& provider) -> std::optional<QString> {
        const auto answer = GlueService::resolveBackendAPIModelID(version.toStdString(), provider.toStdString());
        // Two layers can be empty here: the call may fail, or it may succeed without a mapping.
        // Both become none, and expectedModelId then falls back to the version id.
        if (!answer || !*answer) return std::nullopt;
        return QString::fromStdString(**answer);
      },
      [](const QString& ref) -> std::optional<QString> {
        const auto path = GlueService::getContentPath(ref.toStdString());
        if (!path) return std::nullopt;
        return QString::fromStdString(path->string());
      },
      [](const QString& path) { return avatar::decodeFile(path); },
  };
}

QColor AgentCreationDraft::standardGray() { return QColor(Qt::gray); }

void AgentCreationDraft::chooseAccentColor(const QColor& color) {
  if (color == accentColor_) return;
  accentColor_ = color;
  // The flag latches: red and then the standard gray leaves it true. Gray on a fresh draft returns
  // above, since it equals the current colour, and the flag stays false.
  hasSelectedColor_ = hasSelectedColor_ || color != standardGray();
  emit changed();
}

AgentCreationDraft::AgentCreationDraft(DraftServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

AgentCreationDraft& AgentCreationDraft::shared() {
  static AgentCreationDraft* const draft = adoptAppSingleton(new AgentCreationDraft(DraftServices::core()));
  return *draft;
}

AgentCreationDraft* AgentCreationDraft::create(QQmlEngine*, QJSEngine*) { return &shared(); }

QVariant AgentCreationDraft::editingAgentIdValue() const { return textOrNull(editingAgentId_); }
QVariant AgentCreationDraft::existingAvatarRefValue() const { return textOrNull(existingAvatarRef_); }

void AgentCreationDraft::setSelectedAvatar(const QUrl& url, std::optional<QImage> image) {
  selectedAvatarURL_ = url;
  avatarImage_ = std::move(image);
  avatarIsPlaceholder_ = false;
  emit changed();
}

void AgentCreationDraft::pickAvatarFile(const QUrl& url) {
  // A URL that is not a local file gives a null image without calling the reader. The URL is
  // stored even then, so hasChanges still reports the pick.
  QImage image = url.isLocalFile() ? services_.readImage(url.toLocalFile()) : QImage();
  setSelectedAvatar(url, image.isNull() ? std::nullopt : std::optional<QImage>(std::move(image)));
}

void AgentCreationDraft::loadForEditing(const AgentConfig& agent) {
  editingAgentId_ = agent.id();
  existingAvatarRef_ = agent.avatarRef();
  name_ = agent.name();
  selectedBackend_ = agent.providerId().trimmed().isEmpty() ? kLocalBackend : agent.providerId();
  // Blank ids become none here, because expectedModelId tests for presence alone and a blank
  // version would hide the stored backend model.
  editingModelVersionId_ = nonBlank(agent.fields().modelVersionId);
  editingStoredBackendModel_ = nonBlank(agent.fields().storedBackendModel);
  modelId_ = agent.modelId();
  accentColor_ = agent.accentColor();
  hasSelectedColor_ = true;
  level_ = agent.level();
  xp_ = agent.xp();
  avatarTintable_ = agent.avatarTintable();

  originalName_ = agent.name();
  // Taken from the normalised value, not from the record: an agent with a blank provider would
  // otherwise count as changed on opening.
  originalBackend_ = selectedBackend_;
  originalModelId_ = agent.modelId();
  originalAccentColor_ = agent.accentColor();
  originalLevel_ = agent.level();
  originalXp_ = agent.xp();
  originalAvatarTintable_ = agent.avatarTintable();

  // Emptied first, since both the path lookup and the read may give nothing and would leave an
  // earlier picture in place.
  avatarImage_.reset();
  if (const auto path = services_.contentPath(agent.avatarRef())) {
    QImage image = services_.readImage(*path);
    if (!image.isNull()) avatarImage_ = std::move(image);
  }
  // An agent whose picture never arrived (a catalogue agent on a machine that cannot reach the
  // avatar storage) is edited with the placeholder, and keeps its reference unless one is picked.
  avatarIsPlaceholder_ = !avatarImage_;
  if (!avatarImage_) avatarImage_ = placeholderAvatar();
  selectedAvatarURL_.reset();
  emit changed();
}

// Emits nothing, so clear can announce the whole change with one signal.
void AgentCreationDraft::reset() {
  editingAgentId_.reset();
  existingAvatarRef_.reset();
  name_.clear();
  selectedBackend_ = kLocalBackend;
  modelId_.clear();
  accentColor_ = standardGray();
  hasSelectedColor_ = false;
  level_ = 1;
  xp_ = 0;
  avatarTintable_ = false;
  selectedAvatarURL_.reset();
  avatarImage_.reset();
  avatarIsPlaceholder_ = false;

  editingModelVersionId_.reset();
  editingStoredBackendModel_.reset();
  originalName_.clear();
  originalBackend_.clear();
  originalModelId_.clear();
  originalAccentColor_ = standardGray();
  originalLevel_ = 1;
  originalXp_ = 0;
  originalAvatarTintable_ = false;
}

void AgentCreationDraft::clear() {
  reset();
  emit changed();
}

bool AgentCreationDraft::hasChanges() const {
  if (!editingAgentId_) return true;
  // The comparison is exact, so a trailing space added to the name counts as a change.
  return name_ != originalName_ || selectedBackend_ != originalBackend_ || modelId_ != originalModelId_ ||
         accentColor_ != originalAccentColor_ || level_ != originalLevel_ || xp_ != originalXp_ ||
         avatarTintable_ != originalAvatarTintable_ || selectedAvatarURL_.has_value();
}

std::optional<QString> AgentCreationDraft::expectedModelId(const QString& backend) const {
  // With version v1 that maps to m-a on the backend, the answer is m-a; without a mapping it is v1
  // itself. The stored backend model is consulted only when there is no version. A draft for a new
  // agent has neither, so the answer is none.
  if (editingModelVersionId_) {
    if (auto resolved = nonBlank(services_.resolveModelId(*editingModelVersionId_, backend))) return resolved;
    return editingModelVersionId_;
  }
  return editingStoredBackendModel_;
}

bool AgentCreationDraft::hasCustomModelOverrideForCurrentBackend() const {
  const QString trimmed = modelId_.trimmed();
  if (trimmed.isEmpty()) return false;
  const auto expected = expectedModelId(selectedBackend_);
  return !expected || trimmed != *expected;
}

void AgentCreationDraft::selectBackend(const QString& backend) {
  if (backend == selectedBackend_) return;
  // Asked before selectedBackend_ changes, because it compares the text with the id expected for
  // the old backend. Afterwards an untouched id could look custom and stay behind.
  const bool custom = hasCustomModelOverrideForCurrentBackend();
  selectedBackend_ = backend;
  if (!custom) {
    if (auto expected = expectedModelId(backend)) modelId_ = *expected;
  }
  emit changed();
}

std::optional<QString> AgentCreationDraft::modelIdForSave() const {
  const QString trimmed = modelId_.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const auto expected = expectedModelId(selectedBackend_);
  // If v1 maps to m-a, an untouched m-a is stored as v1, while a typed m-b is stored as m-b.
  if (!expected || trimmed != *expected) return trimmed;
  if (editingModelVersionId_) return editingModelVersionId_;
  if (editingStoredBackendModel_) return editingStoredBackendModel_;
  return trimmed;
}

}  // namespace kivo
