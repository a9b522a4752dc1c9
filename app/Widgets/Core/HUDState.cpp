#include "Widgets/Core/HUDState.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QMetaObject>
#include <QQmlEngine>
#include <QThread>
#include <cstdio>

#include "Attic/UserDefaults.h"
#include "Environment/AppSingleton.h"

namespace kivo {
namespace {

constexpr std::array<const char16_t*, 4> slotNames{u"topLeft", u"topRight", u"bottomLeft", u"bottomRight"};

void logHudLine(const QString& text) {
  std::fprintf(stdout, "[HUD] %s\n", qPrintable(text));
  std::fflush(stdout);
}

bool holdsText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

enum class StrayKeys { skip, refuse };

// A corner map from its stored form. Every value must be a text; keys that name no corner are
// skipped (a saved layout) or make the whole map unreadable (a write from QML).
std::optional<CornerAssignments> cornersFromMap(const QVariantMap& map, StrayKeys strays) {
  CornerAssignments corners;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!holdsText(it.value())) {
      return std::nullopt;
    }
    if (const auto slot = widgetSlotFromRawValue(it.key())) {
      corners[*slot] = it.value().toString();
    } else if (strays == StrayKeys::refuse) {
      return std::nullopt;
    }
  }
  return corners;
}

QVariantMap mapFromCorners(const CornerAssignments& corners) {
  QVariantMap map;
  for (const auto& [slot, id] : corners) {
    map.insert(rawValue(slot), id);
  }
  return map;
}

}  // namespace

QString rawValue(WidgetSlot slot) { return QString::fromUtf16(slotNames[static_cast<size_t>(slot)]); }

std::optional<WidgetSlot> widgetSlotFromRawValue(QStringView raw) {
  for (WidgetSlot slot : allWidgetSlots()) {
    if (raw == QStringView(slotNames[static_cast<size_t>(slot)])) {
      return slot;
    }
  }
  return std::nullopt;
}

HUDState* HUDState::shared() {
  static HUDState* const instance = adoptAppSingleton(new HUDState(QString()));
  return instance;
}

HUDState* HUDState::create(QQmlEngine*, QJSEngine*) { return shared(); }

HUDState::HUDState(const QString& userDefaultsPath, QObject* parent)
    : QObject(parent), defaults_(openUserDefaults(userDefaultsPath)) {
  defaults_->setParent(this);  // so it follows this object to the GUI thread
  load();
}

HUDState::~HUDState() = default;

CornerAssignments HUDState::defaultCornerAssignments() {
  return {{WidgetSlot::topLeft, QStringLiteral("roster")},
          {WidgetSlot::topRight, QStringLiteral("actions")},
          {WidgetSlot::bottomLeft, QStringLiteral("command")},
          {WidgetSlot::bottomRight, QStringLiteral("lifeMap")}};
}

void HUDState::load() {
  // A saved layout is read part by part: what cannot be read keeps its default. Ids are taken as
  // they are; a view that does not know one shows nothing for it.
  const QVariant active = defaults_->value(activeKey);
  if (holdsText(active)) {
    state_.activeWidgetId = active.toString();
  }
  const QVariant corners = defaults_->value(cornersKey);
  if (corners.typeId() == QMetaType::QVariantMap) {
    // A saved map replaces the defaults as a whole: corners it leaves out stay empty.
    const auto saved = cornersFromMap(corners.toMap(), StrayKeys::skip);
    if (saved && !saved->empty()) {
      state_.cornerAssignments = *saved;
    }
  }
}

template <class Call>
bool HUDState::forwardedToOwnThread(Call&& call) {
  if (QThread::currentThread() == thread()) {
    return false;
  }
  QMetaObject::invokeMethod(this, std::forward<Call>(call), Qt::QueuedConnection);
  return true;
}

void HUDState::commit(const State& next, Persist persist) {
  const State previous = std::exchange(state_, next);
  if (persist == Persist::yes) {
    save();
  }
  if (previous.activeWidgetId != state_.activeWidgetId) {
    emit activeWidgetIdChanged();
  }
  if (previous.pendingNavigation != state_.pendingNavigation) {
    emit pendingNavigationChanged();
  }
  if (previous.safeInsets != state_.safeInsets) {
    emit safeInsetsChanged();
  }
  if (previous.cornerAssignments != state_.cornerAssignments) {
    emit cornerAssignmentsChanged();
  }
  if (previous.isPartyExpanded != state_.isPartyExpanded) {
    emit isPartyExpandedChanged();
  }
  if (previous.isAtticExpanded != state_.isAtticExpanded) {
    emit isAtticExpandedChanged();
  }
}

template <class T>
void HUDState::write(T State::*field, const T& value) {
  if (forwardedToOwnThread([this, field, value] { write(field, value); })) {
    return;
  }
  State next = state_;
  next.*field = value;
  commit(next, Persist::no);
}

void HUDState::setActiveWidgetId(const QString& id) { write(&State::activeWidgetId, id); }
void HUDState::setPendingNavigation(const std::optional<HUDNavigationDestination>& destination) {
  write(&State::pendingNavigation, destination);
}
void HUDState::setSafeInsets(const HUDSafeInsets& insets) { write(&State::safeInsets, insets); }
void HUDState::setCornerAssignments(const CornerAssignments& corners) { write(&State::cornerAssignments, corners); }
void HUDState::setPartyExpanded(bool expanded) { write(&State::isPartyExpanded, expanded); }
void HUDState::setAtticExpanded(bool expanded) { write(&State::isAtticExpanded, expanded); }

void HUDState::swap(const QString& widgetId) {
  if (forwardedToOwnThread([this, widgetId] { swap(widgetId); })) {
    return;
  }
  if (widgetId == state_.activeWidgetId) {
    return;
  }
  State next = state_;
  const auto corner = std::find_if(next.cornerAssignments.begin(), next.cornerAssignments.end(),
                                   [&](const auto& entry) { return entry.second == widgetId; });
  if (corner == next.cornerAssignments.end()) {
    return;
  }
  corner->second = std::exchange(next.activeWidgetId, widgetId);
  next.isPartyExpanded = false;
  next.isAtticExpanded = false;
  commit(next, Persist::yes);
}

void HUDState::navigateTo(const QString& widgetId) {
  if (forwardedToOwnThread([this, widgetId] { navigateTo(widgetId); })) {
    return;
  }
  if (widgetId != state_.activeWidgetId) {
    for (const auto& [corner, held] : state_.cornerAssignments) {
      if (held == widgetId) {
        swap(widgetId);
        return;
      }
    }
  }
  State next = state_;
  next.activeWidgetId = widgetId;
  next.isPartyExpanded = false;
  next.isAtticExpanded = false;
  commit(next, Persist::yes);
}

void HUDState::toggleParty() { toggle(&State::isPartyExpanded, &State::isAtticExpanded); }
void HUDState::toggleAttic() { toggle(&State::isAtticExpanded, &State::isPartyExpanded); }

void HUDState::toggle(bool State::*drawer, bool State::*other) {
  if (forwardedToOwnThread([this, drawer, other] { toggle(drawer, other); })) {
    return;
  }
  State next = state_;
  next.*other = false;
  next.*drawer = !(next.*drawer);
  commit(next, Persist::yes);
}

void HUDState::resetToDefaults() {
  if (forwardedToOwnThread([this] { resetToDefaults(); })) {
    return;
  }
  State next = state_;
  next.activeWidgetId = defaultActiveWidgetId;
  next.cornerAssignments = defaultCornerAssignments();
  next.isPartyExpanded = false;
  next.isAtticExpanded = false;
  commit(next, Persist::yes);
}

void HUDState::save() {
  if (forwardedToOwnThread([this] { save(); })) {
    return;
  }
  defaults_->setValue(activeKey, state_.activeWidgetId);
  defaults_->setValue(cornersKey, mapFromCorners(state_.cornerAssignments));
  defaults_->sync();
  if (defaults_->status() != QSettings::NoError) {
    logHudLine(QStringLiteral("The cockpit layout could not be written to %1").arg(defaults_->fileName()));
  }
}

QVariant HUDState::pendingNavigationValue() const {
  if (!state_.pendingNavigation) {
    return {};
  }
  return QVariant::fromValue(*state_.pendingNavigation);
}

void HUDState::setPendingNavigationValue(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QJSValue>()) {  // a JavaScript object written in QML
    setPendingNavigationValue(value.value<QJSValue>().toVariant());
    return;
  }
  if (!value.isValid() || value.isNull()) {
    setPendingNavigation(std::nullopt);
    return;
  }
  if (value.metaType() == QMetaType::fromType<HUDNavigationDestination>()) {
    setPendingNavigation(value.value<HUDNavigationDestination>());
    return;
  }
  const QVariantMap map = value.toMap();
  const QVariant id = map.value(QStringLiteral("id"));
  const QVariant kind = map.value(QStringLiteral("kind"));
  const QVariant name = map.value(QStringLiteral("name"));
  if (value.typeId() != QMetaType::QVariantMap || !holdsText(id) || !holdsText(kind) || !holdsText(name)) {
    logHudLine(QStringLiteral("A pending navigation needs the texts id, kind and name; kept the one before"));
    return;
  }
  setPendingNavigation(HUDNavigationDestination::lifeMapNode(id.toString(), kind.toString(), name.toString()));
}

QVariantMap HUDState::cornerAssignmentsValue() const { return mapFromCorners(state_.cornerAssignments); }

void HUDState::setCornerAssignmentsValue(const QVariantMap& value) {
  const auto corners = cornersFromMap(value, StrayKeys::refuse);
  if (!corners) {
    logHudLine(QStringLiteral(
        "A corner map takes topLeft, topRight, bottomLeft and bottomRight to widget ids (texts); kept the one before"));
    return;
  }
  setCornerAssignments(*corners);
}

}  // namespace kivo
