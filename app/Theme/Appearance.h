#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

#include "Theme/PaletteColors.h"

class QDBusPendingCallWatcher;
class QJSEngine;
class QPalette;
class QQmlEngine;

namespace kivo {

// The appearance of a subtree of views. `Appearance.forced` on an item (or a window) makes that item
// and everything below it draw dark or light whatever the desktop says; `System` (the default)
// passes the choice up to the nearest ancestor that forces one, and at the top to the desktop.
// `Appearance.isDark` is the appearance an item ends up with, and `Appearance.kivo` the cockpit
// palette in it (`Appearance.kivo.surface`): bindings on either follow every change of the desktop,
// of a forced value above and of the item's place in the tree.
class Appearance : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("Appearance is an attached property")
  QML_ATTACHED(Appearance)
  Q_PROPERTY(Mode forced READ forced WRITE setForced NOTIFY forcedChanged)
  Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)
  Q_PROPERTY(QQmlPropertyMap* kivo READ kivo NOTIFY isDarkChanged)

 public:
  enum Mode { System, Dark, Light };
  Q_ENUM(Mode)

  explicit Appearance(QObject* owner);
  ~Appearance() override;
  static Appearance* qmlAttachedProperties(QObject* owner);

  // The attached object of `owner`, made when it has none yet.
  static Appearance* of(QObject* owner);

  [[nodiscard]] Mode forced() const { return forced_; }
  void setForced(Mode mode);
  [[nodiscard]] bool isDark() const { return dark_; }
  [[nodiscard]] QQmlPropertyMap* kivo() const;

  // The colour as drawn in this subtree.
  [[nodiscard]] QColor resolve(const DynamicColor& color) const { return color.resolve(dark_); }

 signals:
  void forcedChanged();
  void isDarkChanged();

 private:
  void recompute();
  void watchChain();
  // Every attached object looks again: a forced value changed somewhere above some of them.
  static void recomputeAll();

  QObject* owner_;
  Mode forced_ = System;
  bool dark_ = false;
  QList<QMetaObject::Connection> chain_;
};

// The cockpit palette of the process, the QML singleton `Color`: `Color.Kivo.accent` is an entry in
// the process's appearance (`Color.isDark`), which follows the desktop: the colour scheme of the
// desktop portal when it states one (followed live), else the application palette, dark when its
// window colour has a lightness under one half (followed live). With no session bus or no portal
// the palette decides, silently. `Color.forced` overrides the desktop for the whole process (tests,
// a window that must stay dark). Views inside a subtree with its own forced appearance use
// `Appearance.kivo` instead. `Color.fromHex(text)` and `Color.toHexString(color)` convert colours to
// and from "#RRGGBB" texts (undefined where there is none).
class CockpitPalette : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Color)
  QML_SINGLETON
  Q_PROPERTY(QQmlPropertyMap* Kivo READ kivo NOTIFY isDarkChanged)
  Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)
  Q_PROPERTY(kivo::Appearance::Mode forced READ forced WRITE setForced NOTIFY forcedChanged)
  Q_PROPERTY(QStringList names READ names CONSTANT)

 public:
  // The process's palette, made on first use on the GUI thread; it watches the session bus.
  static CockpitPalette* instance();
  static CockpitPalette* create(QQmlEngine*, QJSEngine*);

  // A palette watching the portal on `bus` (a test's private bus); a disconnected bus means none.
  explicit CockpitPalette(const QDBusConnection& bus, QObject* parent = nullptr);

  [[nodiscard]] bool isDark() const { return dark_; }
  [[nodiscard]] Appearance::Mode forced() const { return forced_; }
  void setForced(Appearance::Mode mode);
  [[nodiscard]] QColor resolve(const DynamicColor& color) const { return color.resolve(dark_); }
  // What the desktop portal says: dark, light, or nothing (no portal, no preference).
  [[nodiscard]] std::optional<bool> portalIsDark() const { return portal_; }

  // Every palette name in one appearance, read-only (QML writes are refused).
  [[nodiscard]] QQmlPropertyMap* palette(bool dark) const;
  [[nodiscard]] QQmlPropertyMap* kivo() const { return palette(dark_); }
  [[nodiscard]] static QStringList names();

  Q_INVOKABLE QVariant fromHex(const QString& text) const;
  Q_INVOKABLE QVariant toHexString(const QVariant& color) const;

 signals:
  void isDarkChanged();
  void forcedChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void portalReadFinished(QDBusPendingCallWatcher* call);
  [[nodiscard]] bool wanted() const;
  void recompute();

  QDBusConnection bus_;
  std::optional<bool> portal_;
  bool portal_signalled_ = false;  // a change arrived: a read still under way is out of date
  Appearance::Mode forced_ = Appearance::System;
  bool dark_ = false;
  QQmlPropertyMap* dark_map_;
  QQmlPropertyMap* light_map_;
};

// The portal's colour-scheme value: 1 is dark, 2 light, anything else (0, no preference, or a value
// of another type) nothing. The value may arrive wrapped in one or more D-Bus variants.
std::optional<bool> portalSchemeIsDark(const QVariant& value);

// Whether a palette is dark: its window colour has a lightness under one half.
bool paletteIsDark(const QPalette& palette);

}  // namespace kivo
