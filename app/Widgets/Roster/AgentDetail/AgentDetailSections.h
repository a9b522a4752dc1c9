#pragma once
// The agent detail view's place in the application: the sections of its Harness and Party tabs,
// which the features owning them register, and the view's registration in the overlay layer.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlComponent>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kivo {

// The Harness and Party tabs show what the harness settings and the party window register here: a
// QML component under the tab's name. The view sets `agent` (the live AgentConfig) on a Harness
// section, and `agent` and `participant` (what the screen was opened with) on a Party section,
// whenever they change. Until one is registered its tab shows an empty area. GUI thread only.
class AgentDetailSections : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  static inline const QString harness = QStringLiteral("Harness");
  static inline const QString party = QStringLiteral("Party");

  static AgentDetailSections* shared();
  static AgentDetailSections* create(QQmlEngine*, QJSEngine*);

  // Only "Harness" and "Party" take a section (false for any other tab); a later registration
  // replaces the earlier one, and null removes it.
  Q_INVOKABLE bool registerSection(const QString& tab, QQmlComponent* component);
  Q_INVOKABLE QQmlComponent* section(const QString& tab) const;

 signals:
  void sectionsChanged();

 private:
  // No argument-free constructor: QML (Qt 6.4) would make its own instance with it instead of
  // asking create() for the shared one.
  explicit AgentDetailSections(QObject* parent);
  QHash<QString, QPointer<QQmlComponent>> sections_;
};

// Registers the agent detail view as the overlay's "agentDetail" view, and lets the overlay find an
// agent's current record when the edit form closes (unless something else already does). Called
// once at start-up with the application's engine; false when the view does not compile (its
// errors are printed).
bool registerAgentDetailView(QQmlEngine* engine);

}  // namespace kivo
