#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "Environment/HUDSafeInsets.h"

class QJSEngine;
class QQmlEngine;

namespace kivo {

// The four HUD corners, in this order. The raw value, stored and used as the key of the corner map
// in QML, is the case name.
enum class WidgetSlot { topLeft, topRight, bottomLeft, bottomRight };

constexpr std::array<WidgetSlot, 4> allWidgetSlots() {
  return {WidgetSlot::topLeft, WidgetSlot::topRight, WidgetSlot::bottomLeft, WidgetSlot::bottomRight};
}
QString rawValue(WidgetSlot slot);
// Exact match only.
std::optional<WidgetSlot> widgetSlotFromRawValue(QStringView raw);

// Which widget id sits in which corner; a corner may be empty. Iterates in corner order.
using CornerAssignments = std::map<WidgetSlot, QString>;

// A request to show something in a widget: the only kind is a node to focus on the LifeMap, given by
// its graph id, its node kind and its display name.
struct HUDNavigationDestination {
  Q_GADGET
  QML_VALUE_TYPE(hudNavigationDestination)
  Q_PROPERTY(QString id MEMBER id)
  Q_PROPERTY(QString kind MEMBER kind)
  Q_PROPERTY(QString name MEMBER name)

 public:
  QString id;
  QString kind;
  QString name;

  static HUDNavigationDestination lifeMapNode(QString id, QString kind, QString name) {
    return {std::move(id), std::move(kind), std::move(name)};
  }

  friend bool operator==(const HUDNavigationDestination&, const HUDNavigationDestination&) = default;
};

// The cockpit's layout: the widget in the centre, the widget in each HUD corner, which drawer is
// open, a pending request to focus a LifeMap node, and the room the corner widgets take. One shared
// instance for C++ and QML, living on the GUI thread. The active widget and the corner map are kept
// in the user defaults (only by save(): a direct write of either is kept at the next save); the rest
// starts afresh at each launch.
//
// Every change is announced by the property's signal, on the GUI thread, after all the values an
// operation changes are in place and written, so an observer never sees half a swap. Writing a value
// equal to the current one announces nothing. A call from another thread is carried out on the GUI
// thread, later.
class HUDState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QString activeWidgetId READ activeWidgetId WRITE setActiveWidgetId NOTIFY activeWidgetIdChanged)
  // A hudNavigationDestination, or undefined when none is pending. QML may write a destination, an
  // object with the three texts id, kind and name, or null/undefined.
  Q_PROPERTY(QVariant pendingNavigation READ pendingNavigationValue WRITE setPendingNavigationValue NOTIFY
                 pendingNavigationChanged)
  Q_PROPERTY(kivo::HUDSafeInsets safeInsets READ safeInsets WRITE setSafeInsets NOTIFY safeInsetsChanged)
  // Corner raw value to widget id; an empty corner has no key.
  Q_PROPERTY(QVariantMap cornerAssignments READ cornerAssignmentsValue WRITE setCornerAssignmentsValue NOTIFY
                 cornerAssignmentsChanged)
  Q_PROPERTY(bool isPartyExpanded READ isPartyExpanded WRITE setPartyExpanded NOTIFY isPartyExpandedChanged)
  Q_PROPERTY(bool isAtticExpanded READ isAtticExpanded WRITE setAtticExpanded NOTIFY isAtticExpandedChanged)

 public:
  static inline const QString activeKey = QStringLiteral("kivo.hud.activeWidget");
  static inline const QString cornersKey = QStringLiteral("kivo.hud.corners.v4");
  static inline const QString defaultActiveWidgetId = QStringLiteral("timeline");

  // The one instance, over the standard user defaults, made (and loaded) on first use; first use must
  // be on the GUI thread (or before it starts).
  static HUDState* shared();
  static HUDState* create(QQmlEngine*, QJSEngine*);

  // An instance over the user defaults at `userDefaultsPath` (the standard ones when empty), loaded
  // from them. The application uses shared(); tests make their own.
  explicit HUDState(const QString& userDefaultsPath, QObject* parent = nullptr);
  ~HUDState() override;

  // roster, actions, command and lifeMap in the corners: with the centre's timeline, every built-in
  // widget once.
  static CornerAssignments defaultCornerAssignments();

  QString activeWidgetId() const { return state_.activeWidgetId; }
  std::optional<HUDNavigationDestination> pendingNavigation() const { return state_.pendingNavigation; }
  HUDSafeInsets safeInsets() const { return state_.safeInsets; }
  CornerAssignments cornerAssignments() const { return state_.cornerAssignments; }
  bool isPartyExpanded() const { return state_.isPartyExpanded; }
  bool isAtticExpanded() const { return state_.isAtticExpanded; }

  // Direct writes: nothing is validated (swap keeps the active widget out of the corners; these do
  // not) and nothing is saved.
  void setActiveWidgetId(const QString& id);
  void setPendingNavigation(const std::optional<HUDNavigationDestination>& destination);
  void setSafeInsets(const HUDSafeInsets& insets);
  void setCornerAssignments(const CornerAssignments& corners);
  void setPartyExpanded(bool expanded);
  void setAtticExpanded(bool expanded);

  // Makes the corner widget `widgetId` the active one: the corner holding it (the first in corner
  // order) takes the previous active widget, both drawers close, and the layout is saved. An id that
  // is already active, or in no corner, changes and saves nothing.
  Q_INVOKABLE void swap(const QString& widgetId);
  // Puts `widgetId` in the centre from anywhere (the core's navigation, the tray menu): a corner
  // widget is swapped in; otherwise it becomes the active one, both drawers close and the layout is
  // saved. Nothing is validated.
  Q_INVOKABLE void navigateTo(const QString& widgetId);
  // Opens or closes one drawer, closing the other first: both are never left open. Saves.
  Q_INVOKABLE void toggleParty();
  Q_INVOKABLE void toggleAttic();
  // The default layout with both drawers closed, saved. A pending navigation stays pending.
  Q_INVOKABLE void resetToDefaults();
  // Writes the active widget id and the corner map (nothing else) to the user defaults.
  Q_INVOKABLE void save();

  QVariant pendingNavigationValue() const;
  void setPendingNavigationValue(const QVariant& value);
  QVariantMap cornerAssignmentsValue() const;
  void setCornerAssignmentsValue(const QVariantMap& value);

 signals:
  void activeWidgetIdChanged();
  void pendingNavigationChanged();
  void safeInsetsChanged();
  void cornerAssignmentsChanged();
  void isPartyExpandedChanged();
  void isAtticExpandedChanged();

 private:
  struct State {
    QString activeWidgetId = defaultActiveWidgetId;
    std::optional<HUDNavigationDestination> pendingNavigation;
    HUDSafeInsets safeInsets = HUDSafeInsets::defaultInsets();
    CornerAssignments cornerAssignments = defaultCornerAssignments();
    bool isPartyExpanded = false;
    bool isAtticExpanded = false;
  };
  enum class Persist { no, yes };

  void load();
  // Puts `next` in place, saves it when asked, then announces each property that changed.
  void commit(const State& next, Persist persist);
  // Closes `other`, then opens or closes `drawer`, and saves.
  void toggle(bool State::*drawer, bool State::*other);
  // A direct write of one property: not saved.
  template <class T>
  void write(T State::*field, const T& value);
  // True when the caller is on another thread than this object's: `call` then runs on this object's
  // thread later, and the caller returns.
  template <class Call>
  bool forwardedToOwnThread(Call&& call);

  std::unique_ptr<QSettings> defaults_;
  State state_;
};

}  // namespace kivo
