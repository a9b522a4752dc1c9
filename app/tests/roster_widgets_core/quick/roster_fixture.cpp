// The Qt Quick run's fixture: a core of its own on a temporary root (one per process), agents
// seeded into it and the application's agent store reloaded from it, and agent records made from a
// plain description for the card.
#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQml/qqml.h>

#include "Services/Glue/Core/Roster.h"
#include "Stores/AgentStore.h"
#include "testing/glue_core_root.hpp"

namespace {

using namespace kivo;

class RosterFixture : public QObject {
  Q_OBJECT

 public:
  RosterFixture() { opened_ = root_.open() == HV_SUCCESS; }

  Q_INVOKABLE bool opened() const { return opened_; }
  // A new agent in the core, seated in `slot` (0: on the bench); its id.
  Q_INVOKABLE QString addAgent(const QString& name, int slot, const QString& accent, int level, double xp) {
    auto a = GlueService::createAgent(GlueService::CreateAgentConfig{name.toStdString(), "", accent.toStdString(), level,
                                                                     xp, false, "ambrel", std::nullopt});
    if (!a) return {};
    (void)GlueService::setPartySlot(a->id, slot > 0 ? std::optional<int64_t>(slot) : std::nullopt);
    return QString::fromStdString(a->id);
  }
  // Deletes every agent of the core.
  Q_INVOKABLE void clearRoster() {
    for (const auto& a : GlueService::getAllAgents().value_or(std::vector<GlueService::Agent>{}))
      (void)GlueService::deleteAgent(a.id);
  }
  // Reloads the application's store and returns once it has published.
  Q_INVOKABLE void reload() {
    for (QFuture<void> f = AgentStore::shared().refresh(); !f.isFinished();) QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  // An agent record from a dictionary of AgentConfig's property names (accentColor as a colour).
  Q_INVOKABLE kivo::AgentConfig record(const QVariantMap& fields) const {
    QVariantMap map = fields;
    if (map.contains("accentColor")) map.insert("accentColor", QColor(map.value("accentColor").toString()));
    return AgentConfig::fromVariant(map).value_or(AgentConfig{});
  }

 private:
  testing_support::GlueCoreRoot root_;
  bool opened_ = false;
};

void registerFixture() {
  qmlRegisterSingletonType<RosterFixture>("KivoRosterTest", 1, 0, "RosterFixture",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new RosterFixture; });
}
Q_CONSTRUCTOR_FUNCTION(registerFixture)

}  // namespace

#include "roster_fixture.moc"
