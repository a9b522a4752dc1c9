// The Qt Quick runs' fixture: conversation items from plain maps, a stand-in for the core's
// reaction reads (names per emoji, counted), no content lookup (the core is not running) and a
// temporary data root whose content folder holds PNGs; a loopback HTTP host serves images.
#include <QQmlEngine>
#include <QTest>
#include <QWindow>
#include <QtQml/qqml.h>
#include <atomic>
#include <memory>

#include "Party/Messages/Attachments/InlineImages.h"
#include "Party/Messages/Reactions/Reactions.h"
#include "content_folder.hpp"
#include "testing/fake_backend.hpp"
#include "message_builder.hpp"

namespace {

class ItemViewsFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(int reactionReads READ reactionReads NOTIFY reactionReadsChanged)

 public:
  ItemViewsFixture() {
    kivo::setProcessContentLookup({});
    kivo::ReactionTooltips::setLoader([reads = reads_, names = names_](const std::string&, const std::string&) {
      ++*reads;
      std::vector<kivo::GlueService::ReactionRecord> out;
      for (const auto& [emoji, name] : *names) {
        kivo::GlueService::ReactionRecord r;
        r.emoji = emoji;
        r.reactorName = name;
        out.push_back(r);
      }
      return out;
    });
  }

  Q_INVOKABLE kivo::PartyMessage message(const QVariantMap& description) const {
    return item_views_test::partyMessage(description);
  }
  // The reactors the stand-in read answers: [{emoji, name}], oldest first. Set before a read.
  Q_INVOKABLE void setReactors(const QVariantList& reactors) {
    names_->clear();
    for (const QVariant& v : reactors)
      names_->push_back({v.toMap()["emoji"].toString().toStdString(), v.toMap()["name"].toString().toStdString()});
  }
  int reactionReads() const { return *reads_; }
  // A key press and release delivered to that window (the test case's own key functions reach
  // only its window).
  Q_INVOKABLE void keyClick(QObject* window, int key) const {
    if (auto* w = qobject_cast<QWindow*>(window)) QTest::keyClick(w, Qt::Key(key));
  }
  // The URL of a PNG the loopback host serves at `path`; any other path answers 404.
  Q_INVOKABLE QString servedImage(const QString& path) {
    const QByteArray bytes = item_views_test::pngBytes({60, 40}, QColor(40, 120, 200));
    if (path == u"/cat.png") host_.answer(path.toStdString(), {200, bytes.toStdString(), "image/png", {}});
    return QString::fromStdString(host_.base_url()) + path;
  }
  // A fresh content folder (the data root) with `n` PNG attachments: [{id, kind, mime_type, content_sha}].
  Q_INVOKABLE QVariantList pngAttachments(int n) {
    folder_.reset();  // first: it puts back the data root it replaced
    folder_ = std::make_unique<item_views_test::ContentFolder>();
    return folder_->pngAttachments(n);
  }

 signals:
  void reactionReadsChanged();

 private:
  std::shared_ptr<std::atomic<int>> reads_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> names_ =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  std::unique_ptr<item_views_test::ContentFolder> folder_;
  testing_support::FakeBackend host_;
};

void registerFixture() {
  qmlRegisterSingletonType<ItemViewsFixture>("KivoItemViewsTest", 1, 0, "ItemFixture",
                                             [](QQmlEngine*, QJSEngine*) -> QObject* { return new ItemViewsFixture; });
}
Q_CONSTRUCTOR_FUNCTION(registerFixture)

}  // namespace

#include "item_views_fixture.moc"
