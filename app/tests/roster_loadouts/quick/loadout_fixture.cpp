// The Qt Quick runs' fixture: the controllers' scripted backend (answering at once and logging
// every call) and agent records made from a plain description.
#include <QQmlEngine>
#include <QtQml/qqml.h>

#include "loadouts_support.hpp"

namespace {

using namespace loadouts_test;

// Gives QML tests one singleton through which they script the backend, build agent records from
// plain maps and read back the calls made. The setters fill the same FakeBackend that the
// controllers under test receive through the backend property, so a test should set its data
// before the controller asks for it. The clock is never advanced here, and its times are cut from
// the log.
QList<CatalogEntry> catalogue(const QVariantList& items) {
  QList<CatalogEntry> out;
  for (const QVariant& v : items) {
    const QVariantMap m = v.toMap();
    // A missing description stays unset, while one given as "" is kept as an empty text.
    out.push_back({m["id"].toString(), m["name"].toString(),
                   m.contains("description") ? std::optional<QString>(m["description"].toString()) : std::nullopt});
  }
  return out;
}

// Q_OBJECT in a .cpp file needs the .moc include at the end, or the class has no meta-object code
// to link with.
class LoadoutFixture : public QObject {
  Q_OBJECT
  Q_PROPERTY(kivo::LoadoutBackend* backend READ backend CONSTANT)

 public:
  // The fixture owns the backend as a plain member. QML reads it as a property, so the engine does
  // not take ownership and try to delete it.
  kivo::LoadoutBackend* backend() { return &backend_; }

  // {id, loadoutId, loadoutName, systemPrompt, temperature, slots, skills: [{id, name, description,
  // eager}], tools: [{id, name, description}]}
  Q_INVOKABLE kivo::AgentConfig agent(const QVariantMap& given) const {
    AgentFields f;
    f.id = given.value("id", "agent-1").toString();
    f.name = "Ada";
    f.loadoutId = given.value("loadoutId").toString();
    f.loadoutName = given.value("loadoutName", "Default").toString();
    f.systemPrompt = given.value("systemPrompt").toString();
    // Set only when the key is present, so that an absent temperature stays apart from a stored 0.
    if (given.contains("temperature")) f.temperature = given["temperature"].toDouble();
    f.maxSkillSlots = given.value("slots", 8).toInt();
    for (const CatalogEntry& s : catalogue(given["skills"].toList())) {
      bool eager = false;
      // CatalogEntry has no eager flag, so it is looked up again by id. If an id is given twice,
      // the last one's flag goes to both.
      for (const QVariant& v : given["skills"].toList())
        if (v.toMap()["id"] == s.id) eager = v.toMap()["eager"].toBool();
      f.equippedSkills.push_back(SkillConfig(s.id, s.name, s.description, eager));
    }
    for (const CatalogEntry& t : catalogue(given["tools"].toList()))
      f.equippedMCPs.push_back(MCPConfig(t.id, t.name, t.description, "puzzlepiece.extension", 0));
    return AgentConfig(std::move(f));
  }
  // Replaces only the record with the same id; the list setters below replace their whole list.
  Q_INVOKABLE void setRoster(const kivo::AgentConfig& agent) { backend_.roster[agent.id()] = agent; }
  Q_INVOKABLE void setLoadouts(const QVariantList& items) {
    backend_.loadoutList.clear();
    for (const QVariant& v : items) {
      const QVariantMap m = v.toMap();
      backend_.loadoutList.push_back({m["id"].toString(), m["name"].toString(), m["isActive"].toBool()});
    }
  }
  Q_INVOKABLE void setSkills(const QVariantList& items) { backend_.skills = catalogue(items); }
  Q_INVOKABLE void setIntegrations(const QVariantList& items) { backend_.integrations = catalogue(items); }
  // {agentId: [tuning field names its model refuses]}; agents not named refuse none.
  Q_INVOKABLE void setRefusedParameters(const QVariantMap& byAgent) {
    backend_.refusedByAgent.clear();
    for (auto it = byAgent.begin(); it != byAgent.end(); ++it) backend_.refusedByAgent[it.key()] = it.value().toStringList();
  }
  // Replaces the earlier set, so an empty list makes the backend accept everything again.
  Q_INVOKABLE void refuse(const QStringList& calls) {
    backend_.refused.clear();
    for (const QString& c : calls) backend_.refused.insert(c);
  }
  // The calls since the last take, as "<call> <arguments>".
  Q_INVOKABLE QStringList takeCalls() {
    QStringList out;
    // Drops the leading time: "500 save l1 temperature 1" becomes "save l1 temperature 1".
    for (const std::string& line : backend_.take()) out << QString::fromStdString(line).section(' ', 1);
    return out;
  }

 private:
  // Must stay above backend_, which is built from it: members are initialised in the order they
  // are declared.
  FakeClock clock_;
  FakeBackend backend_{clock_};
};

void registerFixture() {
  // The engine owns the object returned here, so each engine gets a fresh fixture with an empty
  // log.
  qmlRegisterSingletonType<LoadoutFixture>("KivoLoadoutTest", 1, 0, "LoadoutFixture",
                                           [](QQmlEngine*, QJSEngine*) -> QObject* { return new LoadoutFixture; });
}
// Runs while static objects are set up, so the type is known before main and before any QML is
// loaded.
Q_CONSTRUCTOR_FUNCTION(registerFixture)

}  // namespace

#include "loadout_fixture.moc"
