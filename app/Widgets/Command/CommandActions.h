#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace kivo {

class HUDState;

// The commands of the command widget and what each does to the cockpit. The widget keeps no data of
// its own: every command changes the shared HUD state or posts a notification. The cards and the mini
// buttons are listed here, so the views only draw them. GUI thread only.
class CommandActions : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // The full view's sections in order: {title, cards: [{icon, label, description, effect, widget}]}.
  Q_PROPERTY(QVariantList sections READ sections CONSTANT)
  // The compact view's buttons, top to bottom: {icon, label, effect}.
  Q_PROPERTY(QVariantList miniButtons READ miniButtons CONSTANT)
  // True while the reset alert asks to confirm.
  Q_PROPERTY(bool showResetConfirm READ showResetConfirm NOTIFY showResetConfirmChanged)

 public:
  enum Effect { Recenter, ResetLayout, ConfirmReset, ShowWidget, ToggleSettings, RefreshGraph };
  Q_ENUM(Effect)

  // Acts on the shared HUD state and the default notification centre.
  explicit CommandActions(QObject* parent = nullptr);
  // Acts on this HUD state instead (tests).
  CommandActions(HUDState* hud, QObject* parent);

  static QVariantList sections();
  static QVariantList miniButtons();

  [[nodiscard]] bool showResetConfirm() const { return show_reset_confirm_; }

  // Carries out one effect; `widget` is the widget id of ShowWidget.
  Q_INVOKABLE void perform(kivo::CommandActions::Effect effect, const QString& widget = {});
  // The reset alert's answer: Reset resets the layout, Cancel leaves it; either closes the alert.
  Q_INVOKABLE void answerResetAlert(bool reset);

 signals:
  void showResetConfirmChanged();

 private:
  HUDState* hud() const;
  void setShowResetConfirm(bool show);

  QPointer<HUDState> hud_;
  bool show_reset_confirm_ = false;
};

}  // namespace kivo
