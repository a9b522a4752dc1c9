#include "Theme/Appearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QJSEngine>
#include <QPalette>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqml.h>

namespace kivo {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// One palette of names to colours that QML reads but never writes: the maps are shared by every
// view, so a stray assignment must not recolour them all.
class ReadOnlyPalette : public QQmlPropertyMap {
 public:
  ReadOnlyPalette(bool dark, QObject* parent) : QQmlPropertyMap(this, parent) {
    for (const PaletteName& entry : paletteNames()) {
      insert(QString::fromLatin1(entry.name), entry.color->resolve(dark));
    }
    freeze();
  }

 protected:
  QVariant updateValue(const QString& key, const QVariant&) override { return value(key); }
};

// The attached objects alive, by owner. They live and die on the GUI thread.
QHash<const QObject*, Appearance*>& attached() {
  static QHash<const QObject*, Appearance*> all;
  return all;
}

// How many of them force an appearance. While none does, every subtree draws as the process does:
// no attached object needs to look up the tree or watch its ancestors move, which keeps making and
// parenting items cheap.
int& forcedCount() {
  static int count = 0;
  return count;
}

// The next object up the tree an appearance passes through: an item's parent item, the window of a
// top item, and the QObject parent of anything else.
QObject* above(QObject* object) {
  if (auto* item = qobject_cast<QQuickItem*>(object)) {
    if (item->parentItem() != nullptr) {
      return item->parentItem();
    }
    return item->window();
  }
  return object->parent();
}

}  // namespace

// ---- Appearance

Appearance::Appearance(QObject* owner) : QObject(owner), owner_(owner) {
  // One connection for all of them rather than one each: a change of the process's appearance
  // visits every attached object anyway.
  [[maybe_unused]] static const QMetaObject::Connection followsProcess =
      connect(CockpitPalette::instance(), &CockpitPalette::isDarkChanged, CockpitPalette::instance(), &Appearance::recomputeAll);
  attached().insert(owner, this);
  dark_ = CockpitPalette::instance()->isDark();
  recompute();
}

Appearance::~Appearance() {
  for (const auto& c : chain_) {
    disconnect(c);
  }
  if (forced_ != System) {
    --forcedCount();
  }
  attached().remove(owner_);
}

Appearance* Appearance::qmlAttachedProperties(QObject* owner) { return new Appearance(owner); }

Appearance* Appearance::of(QObject* owner) {
  if (Appearance* known = attached().value(owner)) {
    return known;
  }
  // Through QML's own table when the type is registered, so QML and C++ share one object.
  if (auto* made = qobject_cast<Appearance*>(qmlAttachedPropertiesObject<Appearance>(owner, true))) {
    return made;
  }
  return new Appearance(owner);
}

void Appearance::setForced(Mode mode) {
  if (mode == forced_) {
    return;
  }
  forcedCount() += (mode != System) - (forced_ != System);
  forced_ = mode;
  emit forcedChanged();
  recomputeAll();
}

void Appearance::recomputeAll() {
  // A binding woken by one of them may destroy others.
  QList<QPointer<Appearance>> all;
  for (Appearance* appearance : attached()) {
    all.append(appearance);
  }
  for (const QPointer<Appearance>& appearance : all) {
    if (appearance) {
      appearance->recompute();
    }
  }
}

QQmlPropertyMap* Appearance::kivo() const { return CockpitPalette::instance()->palette(dark_); }

void Appearance::recompute() {
  bool dark = CockpitPalette::instance()->isDark();
  if (forcedCount() > 0) {
    for (QObject* object = owner_; object != nullptr; object = above(object)) {
      const Appearance* a = attached().value(object);
      if (a != nullptr && a->forced_ != System) {
        dark = a->forced_ == Dark;
        break;
      }
    }
  }
  watchChain();
  if (dark != dark_) {
    dark_ = dark;
    emit isDarkChanged();
  }
}

// Moving any item between this one and the top changes which ancestors count, so each of them is
// watched (again after every move) while any appearance is forced; the first one forced makes every
// attached object look again, and so watch.
void Appearance::watchChain() {
  for (const auto& c : chain_) {
    disconnect(c);
  }
  chain_.clear();
  if (forcedCount() == 0) {
    return;
  }
  for (QObject* object = owner_; object != nullptr; object = above(object)) {
    if (auto* item = qobject_cast<QQuickItem*>(object)) {
      chain_.append(connect(item, &QQuickItem::parentChanged, this, &Appearance::recompute));
      chain_.append(connect(item, &QQuickItem::windowChanged, this, &Appearance::recompute));
    }
  }
}

// ---- CockpitPalette

CockpitPalette* CockpitPalette::instance() {
  static CockpitPalette* const palette = new CockpitPalette(QDBusConnection::sessionBus(), qApp);
  return palette;
}

CockpitPalette* CockpitPalette::create(QQmlEngine*, QJSEngine*) {
  CockpitPalette* palette = instance();
  QJSEngine::setObjectOwnership(palette, QJSEngine::CppOwnership);
  return palette;
}

CockpitPalette::CockpitPalette(const QDBusConnection& bus, QObject* parent)
    : QObject(parent),
      bus_(bus),
      dark_map_(new ReadOnlyPalette(true, this)),
      light_map_(new ReadOnlyPalette(false, this)) {
  if (qApp != nullptr) {
    qApp->installEventFilter(this);
  }
  if (bus_.isConnected()) {
    // The slot's argument type is matched by name when a signal arrives; unless it is registered
    // by name first, no change would ever be delivered.
    qRegisterMetaType<QDBusVariant>();
    bus_.connect(portalService, portalPath, portalSettings, QStringLiteral("SettingChanged"), this,
                 SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, portalSettings, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    auto* call = new QDBusPendingCallWatcher(bus_.asyncCall(read), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &CockpitPalette::portalReadFinished);
  }
  dark_ = wanted();
}

void CockpitPalette::setForced(Appearance::Mode mode) {
  if (mode == forced_) {
    return;
  }
  forced_ = mode;
  emit forcedChanged();
  recompute();
}

QQmlPropertyMap* CockpitPalette::palette(bool dark) const { return dark ? dark_map_ : light_map_; }

QStringList CockpitPalette::names() {
  QStringList names;
  for (const PaletteName& entry : paletteNames()) {
    names.append(QString::fromLatin1(entry.name));
  }
  return names;
}

QVariant CockpitPalette::fromHex(const QString& text) const {
  const std::optional<QColor> color = colorFromHex(text);
  return color ? QVariant::fromValue(*color) : QVariant();
}

QVariant CockpitPalette::toHexString(const QVariant& color) const {
  const std::optional<QString> text = kivo::toHexString(color.value<QColor>());
  return text ? QVariant(*text) : QVariant();
}

bool CockpitPalette::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationPaletteChange && watched == qApp) {
    recompute();
  }
  return QObject::eventFilter(watched, event);
}

void CockpitPalette::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != appearanceGroup || key != colorSchemeKey) {
    return;
  }
  portal_ = portalSchemeIsDark(value.variant());
  portal_signalled_ = true;
  recompute();
}

void CockpitPalette::portalReadFinished(QDBusPendingCallWatcher* call) {
  call->deleteLater();
  const QDBusMessage reply = call->reply();
  // No portal, no such setting, or an old portal: the palette decides.
  if (portal_signalled_ || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return;
  }
  portal_ = portalSchemeIsDark(reply.arguments().constFirst());
  recompute();
}

bool CockpitPalette::wanted() const {
  if (forced_ != Appearance::System) {
    return forced_ == Appearance::Dark;
  }
  if (portal_) {
    return *portal_;
  }
  return paletteIsDark(QGuiApplication::palette());
}

void CockpitPalette::recompute() {
  const bool dark = wanted();
  if (dark != dark_) {
    dark_ = dark;
    emit isDarkChanged();
  }
}

std::optional<bool> portalSchemeIsDark(const QVariant& value) {
  QVariant v = value;
  while (v.metaType() == QMetaType::fromType<QDBusVariant>()) {
    v = v.value<QDBusVariant>().variant();
  }
  switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
      break;
    default:
      return std::nullopt;
  }
  const qlonglong scheme = v.toLongLong();
  if (scheme == 1) {
    return true;
  }
  if (scheme == 2) {
    return false;
  }
  return std::nullopt;
}

bool paletteIsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

}  // namespace kivo
