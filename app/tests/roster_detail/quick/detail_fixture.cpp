// The Qt Quick run's fixture: the scripted roster and review backends, agent records made from a
// plain description, avatar files of its own behind the avatar loader, and the sections a test
// registers for the Harness and Party tabs.
#include <QDir>
#include <QPainter>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQml/qqml.h>

#include "detail_support.hpp"
#include "Widgets/Roster/AgentDetail/AvatarImages.h"

namespace {

using namespace detail_test;

class DetailFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(kivo::LoadoutBackend* backend READ backend CONSTANT)
  Q_PROPERTY(kivo::PendingUpdateBackend* updates READ updates CONSTANT)
  Q_PROPERTY(bool holdUpdates READ holdUpdates WRITE setHoldUpdates)

 public:
  DetailFixture()
      : loader_([this](const QString& ref) -> std::optional<QString> {
          const QString path = dir_.filePath(ref + ".png");
          return QFile::exists(path) ? std::optional(path) : std::nullopt;
        }) {
    AgentAvatarImage::setLoader(&loader_);
  }
  ~DetailFixture() override { AgentAvatarImage::setLoader(nullptr); }

  kivo::LoadoutBackend* backend() { return &backend_; }
  kivo::PendingUpdateBackend* updates() { return &updates_; }
  bool holdUpdates() const { return updates_.hold; }
  void setHoldUpdates(bool hold) { updates_.hold = hold; }

  // The test's agent "a1" ("Ada", model "m-1", accent "blue") with the given properties replaced
  // (names as AgentConfig's; accentColor as a colour text).
  Q_INVOKABLE kivo::AgentConfig agent(const QVariantMap& given) const {
    QVariantMap map = agentRecord().toVariantMap();
    map.insert("accentColor", QColor("#4a8fe0"));
    for (auto it = given.begin(); it != given.end(); ++it) map.insert(it.key(), it.value());
    return *AgentConfig::fromVariant(map);
  }
  // The roster holds this record from now on; `publish` tells the views.
  Q_INVOKABLE void setRoster(const kivo::AgentConfig& agent) { backend_.roster[agent.id()] = agent; }
  Q_INVOKABLE void clearRoster() {
    backend_.roster.clear();
    backend_.integrations.clear();
  }
  // The connected integrations the Tools tab offers: "<prefix>1" .. "<prefix><count>", named so.
  Q_INVOKABLE void connectIntegrations(const QString& prefix, int count) {
    backend_.integrations.clear();
    for (int i = 1; i <= count; ++i) {
      const QString id = prefix + QString::number(i).rightJustified(3, '0');
      backend_.integrations.push_back({id, id, QStringLiteral("Integration number ") + QString::number(i)});
    }
  }
  // The calls the sections made since the last take, as "<call> <arguments>".
  Q_INVOKABLE QStringList takeCalls() {
    QStringList out;
    for (const std::string& line : backend_.take()) out << QString::fromStdString(line).section(' ', 1);
    return out;
  }
  Q_INVOKABLE void publish() { emit backend_.rosterPublished(); }
  // The held accept or dismissal ends (ok, or failed with the text when one is given).
  Q_INVOKABLE void release(bool ok, const QString& error = {}) {
    updates_.release({ok, error.isEmpty() ? std::nullopt : std::optional(error)});
  }
  // The review calls since the last take: "accept a1 name,accent_color", "dismiss a1".
  Q_INVOKABLE QStringList takeUpdates() {
    QStringList out;
    for (const std::string& line : updates_.log) out << QString::fromStdString(line);
    updates_.log.clear();
    return out;
  }
  // An avatar file under `ref`, `width` by `height` pixels: an ellipse of four coloured quarters
  // with a transparent hole, on a transparent ground.
  Q_INVOKABLE void makeAvatar(const QString& ref, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor colours[] = {QColor("#e0483e"), QColor("#f2c230"), QColor("#3aa55d"), QColor("#3b6fd8")};
    for (int i = 0; i < 4; ++i) {
      p.setBrush(colours[i]);
      p.drawRect(QRectF((i % 2) * width / 2.0, (i / 2) * height / 2.0, width / 2.0, height / 2.0));
    }
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    p.setBrush(Qt::black);
    QImage mask(width, height, QImage::Format_ARGB32);
    mask.fill(Qt::transparent);
    {
      QPainter m(&mask);
      m.setRenderHint(QPainter::Antialiasing);
      m.setPen(Qt::NoPen);
      m.setBrush(Qt::black);
      m.drawEllipse(QRectF(0, 0, width, height));
      m.setCompositionMode(QPainter::CompositionMode_Clear);
      m.drawEllipse(QPointF(width / 2.0, height / 2.0), width / 6.0, height / 6.0);
    }
    p.drawImage(0, 0, mask);
    p.end();
    image.save(dir_.filePath(ref + ".png"));
  }

 private:
  QTemporaryDir dir_;
  AvatarLoader loader_;
  loadouts_test::FakeClock clock_;
  loadouts_test::FakeBackend backend_{clock_};
  FakeUpdates updates_;
};

void registerFixture() {
  qmlRegisterSingletonType<DetailFixture>("KivoDetailTest", 1, 0, "DetailFixture",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new DetailFixture; });
}
Q_CONSTRUCTOR_FUNCTION(registerFixture)

}  // namespace

#include "detail_fixture.moc"
