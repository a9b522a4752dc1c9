/*
 * Describes the command cards as data for QML and carries out the effect that a card names. A
 * pressed card's `effect` and `widget` come back through `perform`, which changes the HUD state,
 * posts a notification or raises the reset alert. The alert's answer goes through
 * `answerResetAlert`, which reuses `perform` for the actual reset.
 */
#include "Widgets/Command/CommandActions.h"

#include <QVariantMap>

#include "Notifications/Notifications.h"
#include "Widgets/Core/HUDState.h"

namespace kivo {
namespace {

// `widget` matters only to `ShowWidget`, where it is the id passed to the HUD's `swap`; other
// cards leave it empty.
QVariantMap card(const char* icon, const char* label, const char* description, CommandActions::Effect effect,
                 const char* widget = "") {
  return {{QStringLiteral("icon"), QString::fromUtf8(icon)},
          {QStringLiteral("label"), QString::fromUtf8(label)},
          {QStringLiteral("description"), QString::fromUtf8(description)},
          {QStringLiteral("effect"), effect},
          {QStringLiteral("widget"), QString::fromUtf8(widget)}};
}

QVariantMap section(const char* title, QVariantList cards) {
  return {{QStringLiteral("title"), QString::fromUtf8(title)}, {QStringLiteral("cards"), cards}};
}

}  // namespace

CommandActions::CommandActions(QObject* parent) : QObject(parent) {}

CommandActions::CommandActions(HUDState* hud, QObject* parent) : QObject(parent), hud_(hud) {}

QVariantList CommandActions::sections() {
  using E = CommandActions;
  return {
      section("View Controls", {card("scope", "Recenter", "Reset viewport", E::Recenter),
                                card("arrow.counterclockwise", "Reset HUD", "Restore default layout", E::ConfirmReset),
                                card("square.grid.2x2", "Reset Widgets", "Reset widget positions", E::ResetLayout)}),
      section("Navigation", {card("house", "Home", "Return to life map", E::ShowWidget, "lifeMap"),
                             card("flag", "Actions", "Open actions view", E::ShowWidget, "actions"),
                             card("person.2", "Roster", "Open agent roster", E::ShowWidget, "roster")}),
      section("System", {card("gear", "Attic", "Open preferences", E::ToggleSettings),
                         card("arrow.clockwise", "Refresh", "Reload graph data", E::RefreshGraph)}),
  };
}

QVariantList CommandActions::miniButtons() {
  // RESET here carries `ResetLayout` and so acts at once, while the "Reset HUD" card carries
  // `ConfirmReset` and asks first.
  return {card("scope", "RECENTER", "", Recenter), card("arrow.counterclockwise", "RESET", "", ResetLayout)};
}

// Falls back to the shared state when none was given to the constructor, and looks it up on each
// call.
HUDState* CommandActions::hud() const { return hud_ ? hud_.data() : HUDState::shared(); }

void CommandActions::perform(Effect effect, const QString& widget) {
  switch (effect) {
    case Recenter:
      NotificationCenter::defaultCenter()->post(notification::recenter);
      return;
    case ResetLayout:
      hud()->resetToDefaults();
      NotificationCenter::defaultCenter()->post(notification::recenter);
      return;
    case ConfirmReset:
      // Only raises the flag; the layout stays as it is until `answerResetAlert(true)`.
      setShowResetConfirm(true);
      return;
    case ShowWidget:
      hud()->swap(widget);
      return;
    case ToggleSettings:
      hud()->toggleAttic();
      return;
    case RefreshGraph:
      // The LifeMap, the timeline's entries and the action lists read the graph again on it.
      NotificationCenter::defaultCenter()->post(notification::refreshGraph);
      return;
  }
}

void CommandActions::answerResetAlert(bool reset) {
  // The flag drops for either answer, and before the reset runs, so the alert is already closed
  // when the layout changes.
  setShowResetConfirm(false);
  if (reset) {
    perform(ResetLayout);
  }
}

void CommandActions::setShowResetConfirm(bool show) {
  // Setting the same value again emits nothing, so bindings are notified only of real changes.
  if (show == show_reset_confirm_) {
    return;
  }
  show_reset_confirm_ = show;
  emit showResetConfirmChanged();
}

}  // namespace kivo
