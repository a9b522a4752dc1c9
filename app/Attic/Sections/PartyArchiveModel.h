#pragma once
// The party settings section's state: the default party format and the archived party sessions,
// with a selection to restore or delete permanently. Lists are read from the core on the GUI
// thread; a restore or delete runs its core calls on a worker thread, and its completion (empty
// selection, re-read, the party store reloaded) is queued back on the GUI thread. While one runs,
// the selection and the list do not change.
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QTimeZone>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "Services/Glue/Core/Conversations.h"
#include "Services/Glue/Core/PartyFormats.h"

namespace kivo {

namespace party_archive {
inline constexpr uint32_t kFetchLimit = 100;
// A core time text with or without a fraction of a second; none when it does not read.
std::optional<QDateTime> createdDate(const std::string& text);
// The trimmed title when it is not blank, else the creation time (medium date, short time), or the
// time `now` when that does not read.
QString displayTitle(const GlueService::Conversation& conversation, const QDateTime& now, const QLocale& locale = QLocale(),
                     const QTimeZone& zone = QTimeZone::systemTimeZone());
// The creation time in short date and time; the stored text as it is when it does not read.
QString createdDateText(const GlueService::Conversation& conversation, const QLocale& locale = QLocale(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());
}  // namespace party_archive

struct PartyArchiveServices {
  std::function<std::vector<GlueService::Conversation>(uint32_t limit)> archived;
  std::function<int64_t(const std::string& id)> childMessageCount;
  // Run on the worker, one call per selected id.
  std::function<bool(const std::string& id)> restore;
  std::function<bool(const std::string& id)> remove;
  std::function<void(std::function<void()> work)> runInBackground;
  std::function<std::vector<GlueService::Format>()> formats;
  std::function<QString()> defaultFormatId;
  std::function<void(const QString&)> setDefaultFormatId;
  // After a restore or delete: the party store reads its sessions again.
  std::function<void()> partyChanged;
  static PartyArchiveServices core();
};

class PartyArchiveModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList conversations READ conversationsValue NOTIFY listChanged)
  Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
  Q_PROPERTY(bool allSelected READ allSelected NOTIFY selectionChanged)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY busyChanged)
  Q_PROPERTY(bool isApplyingChanges READ isApplyingChanges NOTIFY busyChanged)
  Q_PROPERTY(QVariantList formats READ formatsValue NOTIFY formatsChanged)
  Q_PROPERTY(QString selectedFormatId READ selectedFormatId WRITE chooseFormat NOTIFY formatsChanged)

 public:
  explicit PartyArchiveModel(QObject* parent = nullptr);
  PartyArchiveModel(PartyArchiveServices services, QObject* parent = nullptr);

  const std::vector<GlueService::Conversation>& conversations() const { return conversations_; }
  const QSet<QString>& selection() const { return selected_; }
  int selectedCount() const { return int(selected_.size()); }
  bool allSelected() const { return !conversations_.empty() && selected_.size() == qsizetype(conversations_.size()); }
  bool isLoading() const { return isLoading_; }
  bool isApplyingChanges() const { return isApplyingChanges_; }
  int64_t childMessageCount(const QString& id) const;
  QString selectedFormatId() const;

  Q_INVOKABLE void refresh();
  Q_INVOKABLE void loadFormats();
  Q_INVOKABLE void toggleSelection(const QString& id);
  Q_INVOKABLE void toggleSelectAll();
  Q_INVOKABLE void restoreSelected();
  Q_INVOKABLE void deleteSelected();
  // A format of the list becomes the default (stored at once); an unknown id changes nothing.
  Q_INVOKABLE void chooseFormat(const QString& id);
  Q_INVOKABLE bool isSelected(const QString& id) const { return selected_.contains(id); }

  QVariantList conversationsValue() const;
  QVariantList formatsValue() const;

 signals:
  void listChanged();
  void selectionChanged();
  void busyChanged();
  void formatsChanged();
  // A restore or delete has finished (its completion ran).
  void changesApplied();

 private:
  void apply(std::function<bool(const std::string&)> call);
  void setSelection(QSet<QString> ids);

  PartyArchiveServices services_;
  std::vector<GlueService::Conversation> conversations_;
  std::map<QString, int64_t> childCounts_;
  QSet<QString> selected_;
  bool isLoading_ = false;
  bool isApplyingChanges_ = false;
  std::vector<GlueService::Format> formats_;
  std::optional<GlueService::Format> selectedFormat_;
};

}  // namespace kivo
