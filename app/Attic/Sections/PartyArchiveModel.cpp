#include "Attic/Sections/PartyArchiveModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <algorithm>

#include "Models/DateFormatter.h"
#include "Party/State/PartyModels.h"

namespace kivo {

namespace party_archive {

namespace {
QString qs(const std::string& s) { return QString::fromStdString(s); }

// Building an ICU formatter costs far more than formatting with it: one per locale and zone.
QString formatWith(DateFormatter::Style date, const QDateTime& time, const QLocale& locale, const QTimeZone& zone) {
  const bool usual = locale == QLocale() && zone == QTimeZone::systemTimeZone();
  if (usual) {
    if (date == DateFormatter::Style::mediumStyle) return formatSessionTime(time);
    static const DateFormatter shortForm = DateFormatter::withStyles(DateFormatter::Style::shortStyle, DateFormatter::Style::shortStyle);
    return shortForm.format(time);
  }
  return DateFormatter::withStyles(date, DateFormatter::Style::shortStyle, locale, zone).format(time);
}
}  // namespace

std::optional<QDateTime> createdDate(const std::string& text) {
  const QDateTime time = QDateTime::fromString(qs(text), Qt::ISODateWithMs);
  if (!time.isValid()) return std::nullopt;
  return time;
}

QString displayTitle(const GlueService::Conversation& conversation, const QDateTime& now, const QLocale& locale,
                     const QTimeZone& zone) {
  if (conversation.title) {
    const QString title = qs(*conversation.title).trimmed();
    if (!title.isEmpty()) return title;
  }
  return formatWith(DateFormatter::Style::mediumStyle, createdDate(conversation.created_at).value_or(now), locale, zone);
}

QString createdDateText(const GlueService::Conversation& conversation, const QLocale& locale, const QTimeZone& zone) {
  const auto created = createdDate(conversation.created_at);
  return created ? formatWith(DateFormatter::Style::shortStyle, *created, locale, zone) : qs(conversation.created_at);
}

}  // namespace party_archive

PartyArchiveModel::PartyArchiveModel(PartyArchiveServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

int64_t PartyArchiveModel::childMessageCount(const QString& id) const {
  const auto found = childCounts_.find(id);
  return found == childCounts_.end() ? 0 : found->second;
}

QString PartyArchiveModel::selectedFormatId() const {
  return selectedFormat_ ? QString::fromStdString(selectedFormat_->id) : QString();
}

void PartyArchiveModel::refresh() {
  if (isApplyingChanges_) return;
  isLoading_ = true;
  emit busyChanged();
  std::vector<GlueService::Conversation> fetched = services_.archived(party_archive::kFetchLimit);
  std::map<QString, int64_t> counts;
  QSet<QString> listed;
  for (const GlueService::Conversation& c : fetched) {
    const QString id = QString::fromStdString(c.id);
    counts[id] = std::max<int64_t>(0, services_.childMessageCount(c.id));
    listed.insert(id);
  }
  conversations_ = std::move(fetched);
  childCounts_ = std::move(counts);
  emit listChanged();
  setSelection(selected_ & listed);
  isLoading_ = false;
  emit busyChanged();
}

void PartyArchiveModel::loadFormats() {
  formats_ = services_.formats();
  if (formats_.empty()) {
    selectedFormat_.reset();
  } else {
    const std::string stored = services_.defaultFormatId().toStdString();
    const auto found = std::ranges::find(formats_, stored, &GlueService::Format::id);
    if (found != formats_.end()) {
      selectedFormat_ = *found;
    } else {
      selectedFormat_ = formats_.front();
      services_.setDefaultFormatId(QString::fromStdString(selectedFormat_->id));
    }
  }
  emit formatsChanged();
}

void PartyArchiveModel::chooseFormat(const QString& id) {
  const auto found = std::ranges::find(formats_, id.toStdString(), &GlueService::Format::id);
  if (found == formats_.end()) return;
  selectedFormat_ = *found;
  services_.setDefaultFormatId(id);
  emit formatsChanged();
}

void PartyArchiveModel::toggleSelection(const QString& id) {
  if (isApplyingChanges_) return;
  QSet<QString> ids = selected_;
  if (!ids.remove(id)) ids.insert(id);
  setSelection(std::move(ids));
}

void PartyArchiveModel::toggleSelectAll() {
  if (isApplyingChanges_) return;
  if (allSelected()) {
    setSelection({});
    return;
  }
  QSet<QString> ids;
  for (const GlueService::Conversation& c : conversations_) ids.insert(QString::fromStdString(c.id));
  setSelection(std::move(ids));
}

void PartyArchiveModel::restoreSelected() { apply(services_.restore); }
void PartyArchiveModel::deleteSelected() { apply(services_.remove); }

void PartyArchiveModel::apply(std::function<bool(const std::string&)> call) {
  if (selected_.isEmpty() || isApplyingChanges_) return;
  isApplyingChanges_ = true;
  emit busyChanged();
  std::vector<std::string> ids;
  for (const QString& id : selected_) ids.push_back(id.toStdString());
  services_.runInBackground([self = QPointer(this), ids = std::move(ids), call = std::move(call)] {
    // A failing id does not stop the others; the re-read shows what the core now holds.
    for (const std::string& id : ids) call(id);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          if (!self) return;
          self->setSelection({});
          self->isApplyingChanges_ = false;
          emit self->busyChanged();
          self->refresh();
          if (self->services_.partyChanged) self->services_.partyChanged();
          emit self->changesApplied();
        },
        Qt::QueuedConnection);
  });
}

void PartyArchiveModel::setSelection(QSet<QString> ids) {
  if (ids == selected_) return;
  selected_ = std::move(ids);
  emit selectionChanged();
}

QVariantList PartyArchiveModel::conversationsValue() const {
  const QDateTime now = QDateTime::currentDateTime();
  QVariantList out;
  for (const GlueService::Conversation& c : conversations_) {
    const QString id = QString::fromStdString(c.id);
    out.push_back(QVariantMap{{QStringLiteral("id"), id},
                              {QStringLiteral("displayTitle"), party_archive::displayTitle(c, now)},
                              {QStringLiteral("createdText"), party_archive::createdDateText(c)},
                              {QStringLiteral("messageCount"), qint64(c.message_count)},
                              {QStringLiteral("childMessageCount"), qint64(childMessageCount(id))}});
  }
  return out;
}

QVariantList PartyArchiveModel::formatsValue() const {
  QVariantList out;
  for (const GlueService::Format& f : formats_)
    out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(f.id)},
                              {QStringLiteral("name"), QString::fromStdString(f.name)}});
  return out;
}

}  // namespace kivo
