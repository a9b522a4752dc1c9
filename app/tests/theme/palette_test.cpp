// The cockpit palette: colours from and to hexadecimal texts, every name in both appearances, and the
// process's appearance: the portal's colour scheme, else the application palette, followed live.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPalette>
#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "Theme/Appearance.h"
#include "Theme/PaletteColors.h"

namespace kivo {
namespace {

// Gives a missing colour and a real one the same text form, so a single column of the table can
// expect either and a failure prints readable numbers.
std::string show(const std::optional<QColor>& c) {
  if (!c) {
    return "none";
  }
  return QStringLiteral("%1 %2 %3 a%4").arg(c->red()).arg(c->green()).arg(c->blue()).arg(c->alpha()).toStdString();
}

TEST(PaletteTest, ColourFromHexText) {
  struct Case {
    const char* text;
    const char* expected;  // red green blue alpha, 0..255
  };
  // The leading hexadecimal digits form one number whose low 24 bits are red, green and blue.
  // Short texts therefore fill from the blue end: "12zz" reads as 0x12, which is blue 18, and
  // "FFF" as 0x000FFF, which is 0, 15, 255. Of "#11223344" only 22 33 44 remain, which is 34, 51,
  // 68.
  const Case cases[] = {
      {"#FF8800", "255 136 0 a255"},
      {"FF8800", "255 136 0 a255"},
      {"  #ff8800 \n", "255 136 0 a255"},
      {"0xFF8800", "255 136 0 a255"},
      {"#0XFF8800", "255 136 0 a255"},
      {"##FF#88#00", "255 136 0 a255"},  // every number sign goes, wherever it stands
      {"", "none"},
      {"#", "none"},
      {"zz", "none"},
      {"0x", "none"},
      {"0xzz", "none"},
      {"12zz", "0 0 18 a255"},
      {"#11223344", "34 51 68 a255"},  // the last six of eight digits; no alpha
      {"FFF", "0 15 255 a255"},       // three digits are not expanded
      {"FF 8800", "0 0 255 a255"},    // reading stops at the blank
      {"#0123456789ABCDEF1234", "239 18 52 a255"},  // 20 digits: the last six, no overflow
      {"-FF8800", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(colorFromHex(QString::fromUtf8(c.text))), c.expected) << '"' << c.text << '"';
  }
  const std::optional<QColor> color = colorFromHex(u"#ff8800");
  ASSERT_TRUE(color);
  EXPECT_EQ(*color, color->toRgb());  // already RGB: equality compares the colour model too
  // The tolerance covers float rounding only; one step of an 8-bit component is about 0.004.
  EXPECT_NEAR(color->greenF(), 136.0 / 255.0, 1e-6);
}

TEST(PaletteTest, HexTextFromColour) {
  struct Case {
    const char* what;
    QColor color;
    const char* expected;
  };
  // Components are cut to 0..1, multiplied by 255 and truncated, not rounded: 0.999 gives 254.7
  // and so FE, 0.5 gives 127.5 and so 7F. An invalid colour has no text at all.
  const Case cases[] = {
      {"made from #ff8800", *colorFromHex(u"#ff8800"), "#FF8800"},
      {"0.999 truncates to FE", QColor::fromRgbF(0.999F, 0.0F, 0.5F), "#FE007F"},
      {"an HSV colour in sRGB", QColor::fromHsv(0, 255, 255), "#FF0000"},
      {"alpha left out", QColor(0x12, 0x34, 0x56, 0x78), "#123456"},
      {"extended range clamped", QColor::fromRgbF(1.5F, -0.25F, 0.5F), "#FF007F"},
      {"invalid", QColor(), "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toHexString(c.color).value_or(QStringLiteral("none")).toStdString(), c.expected) << c.what;
  }
  // Because writing truncates, the round trip is sensitive: a component that came back a hair
  // under 127 would print as 7E instead of 7F. Input is lower case, output upper case.
  for (const char* digits : {"#000000", "#FFFFFF", "#123ABC", "#FEDCBA", "#808080", "#7F7F7F", "#010203"}) {
    const QString text = QString::fromLatin1(digits);
    EXPECT_EQ(toHexString(*colorFromHex(text.toLower())), text) << digits;
  }
}

// Every name with its dark and its light components, as designed.
TEST(PaletteTest, EveryNameInBothAppearances) {
  struct Case {
    const char* name;
    Rgb dark;
    Rgb light;
  };
  const Case cases[] = {
      {"backgroundDark", {0.02, 0.01, 0.03}, {0.98, 0.97, 0.95}},
      {"backgroundLight", {0.07, 0.04, 0.06}, {0.95, 0.93, 0.9}},
      {"textPrimary", {0.96, 0.93, 0.88}, {0.12, 0.1, 0.08}},
      {"textSecondary", {0.82, 0.8, 0.75}, {0.45, 0.42, 0.38}},
      {"textTertiary", {0.55, 0.52, 0.48}, {0.65, 0.6, 0.55}},
      {"accent", {1.0, 0.7, 0.28}, {1.0, 0.7, 0.28}},
      {"deepGreen", {0.05, 0.35, 0.34}, {0.008, 0.275, 0.271}},
      {"success", {0.4, 0.75, 0.55}, {0.4, 0.75, 0.55}},
      {"error", {0.95, 0.3, 0.3}, {0.95, 0.3, 0.3}},
      {"info", {0.55, 0.65, 0.75}, {0.68, 0.72, 0.78}},
      {"blocked", {0.85, 0.36, 0.18}, {0.75, 0.24, 0.14}},
      {"surface", {0.1, 0.07, 0.09}, {1.0, 0.99, 0.97}},
      {"surfaceHover", {0.14, 0.1, 0.12}, {0.95, 0.93, 0.9}},
      {"border", {0.2, 0.16, 0.18}, {0.85, 0.82, 0.78}},
      {"borderSubtle", {0.14, 0.11, 0.13}, {0.9, 0.88, 0.85}},
      {"graphBackground", {0.03, 0.02, 0.02}, {0.98, 0.96, 0.93}},
      {"hudBody", {0.07, 0.04, 0.06}, {0.95, 0.93, 0.9}},
      {"pathActive", {1.0, 0.7, 0.28}, {1.0, 0.7, 0.28}},
      {"pathCompleted", {0.4, 0.75, 0.55}, {0.4, 0.75, 0.55}},
      {"pathQueued", {0.55, 0.65, 0.75}, {0.68, 0.72, 0.78}},
      {"pathBlocked", {0.85, 0.36, 0.18}, {0.75, 0.24, 0.14}},
      {"kivoBackground", {0.02, 0.01, 0.03}, {0.98, 0.97, 0.95}},
      {"kivoText", {0.96, 0.93, 0.88}, {0.12, 0.1, 0.08}},
      {"kivoAccent", {1.0, 0.7, 0.28}, {1.0, 0.7, 0.28}},
  };
  // Together with the lookup by name below, the equal count ties the table to the palette: a name
  // added there fails here until it gets a row.
  ASSERT_EQ(paletteNames().size(), std::size(cases));
  CockpitPalette* palette = CockpitPalette::instance();
  for (const Case& c : cases) {
    const PaletteName* found = nullptr;
    for (const PaletteName& n : paletteNames()) {
      if (std::string(n.name) == c.name) {
        found = &n;
      }
    }
    ASSERT_NE(found, nullptr) << c.name;
    for (const bool dark : {true, false}) {
      const Rgb& want = dark ? c.dark : c.light;
      // The tolerance of 1e-4 is wider than the rounding of a 16-bit component (about 0.000015)
      // but far below an 8-bit step, so neighbours such as 0.275 and 0.271 in deepGreen stay
      // distinct.
      const QColor got = found->color->resolve(dark);
      EXPECT_NEAR(got.redF(), want.red, 1e-4) << c.name << (dark ? " dark" : " light");
      EXPECT_NEAR(got.greenF(), want.green, 1e-4) << c.name << (dark ? " dark" : " light");
      EXPECT_NEAR(got.blueF(), want.blue, 1e-4) << c.name << (dark ? " dark" : " light");
      EXPECT_EQ(got.alpha(), 255) << c.name;
      // QML reads the same colour by name.
      EXPECT_EQ(palette->palette(dark)->value(QString::fromLatin1(c.name)).value<QColor>(), got) << c.name;
    }
  }
  // A fixed colour has the same components in both appearances, as the accent row shows; surface
  // differs between its two.
  EXPECT_TRUE(Color::Kivo::accent.isFixed());
  EXPECT_FALSE(Color::Kivo::surface.isFixed());
  // Compares addresses: hudBody is another name for the same object, not a second colour with
  // equal values.
  EXPECT_EQ(&Color::Kivo::hudBody, &Color::Kivo::backgroundLight);
}

TEST(PaletteTest, QmlCannotRecolourTheSharedPalette) {
  // This map belongs to the process-wide instance, so a write that stuck would recolour every
  // reader of it, later tests included.
  QQmlPropertyMap* map = CockpitPalette::instance()->palette(true);
  const QVariant before = map->value("accent");
  map->setProperty("accent", QColor(Qt::red));
  EXPECT_EQ(map->value("accent"), before);
}

TEST(AppearanceTest, PortalColourScheme) {
  struct Case {
    const char* what;
    QVariant value;
    std::optional<bool> expected;
  };
  // The number counts, not its integer type or how many D-Bus variants wrap it. A text is refused
  // even when it spells a valid number, and whatever is neither 1 nor 2 leaves the choice open.
  const Case cases[] = {
      {"1 is dark", QVariant(1U), true},
      {"2 is light", QVariant(2U), false},
      {"0 is no preference", QVariant(0U), std::nullopt},
      {"3 is unknown", QVariant(3U), std::nullopt},
      {"a signed number", QVariant(1), true},
      {"in a variant", QVariant::fromValue(QDBusVariant(QVariant(1U))), true},
      {"in two variants", QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(2U))))), false},
      {"a text", QVariant(QStringLiteral("1")), std::nullopt},
      {"nothing", QVariant(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(portalSchemeIsDark(c.value), c.expected) << c.what;
  }
}

TEST(AppearanceTest, PaletteLightness) {
  struct Case {
    QColor window;
    bool dark;
  };
  // The two middle greys pin the threshold: 127 (#7f7f7f) still counts as dark, 128 (#808080) as
  // light.
  const Case cases[] = {{QColor("#202020"), true},  {QColor("#f0f0f0"), false}, {QColor("#7f7f7f"), true},
                        {QColor("#808080"), false}, {QColor("#000080"), true},  {QColor("#ffff00"), false}};
  for (const Case& c : cases) {
    QPalette palette;
    palette.setColor(QPalette::Window, c.window);
    EXPECT_EQ(paletteIsDark(palette), c.dark) << c.window.name().toStdString();
  }
}

// With no bus, the application palette decides and is followed as it changes; a forced appearance
// wins over it until it is lifted.
TEST(AppearanceTest, FollowsTheApplicationPaletteWithoutAPortal) {
  // The application palette is shared by the whole process, so it is kept here and put back at the
  // end.
  const QPalette original = QGuiApplication::palette();
  // No connection was ever opened under this name, so the object is a disconnected one and no
  // portal can answer.
  CockpitPalette palette(QDBusConnection(QStringLiteral("kivo-no-bus")));
  EXPECT_FALSE(palette.portalIsDark().has_value());
  QSignalSpy changed(&palette, &CockpitPalette::isDarkChanged);

  QPalette dark;
  dark.setColor(QPalette::Window, QColor("#1a1a1a"));
  QGuiApplication::setPalette(dark);
  EXPECT_TRUE(palette.isDark());
  // The current map is the very object palette(true) returns, not a copy.
  EXPECT_EQ(palette.kivo(), palette.palette(true));
  EXPECT_EQ(palette.resolve(Color::Kivo::surface), Color::Kivo::surface.resolve(true));

  QPalette light;
  light.setColor(QPalette::Window, QColor("#fafafa"));
  QGuiApplication::setPalette(light);
  EXPECT_FALSE(palette.isDark());
  EXPECT_EQ(changed.count(), 2);

  palette.setForced(Appearance::Dark);
  EXPECT_TRUE(palette.isDark());
  QGuiApplication::setPalette(light);
  EXPECT_TRUE(palette.isDark());
  // Lifting the force goes back to what the application palette says now, the light window set
  // above.
  palette.setForced(Appearance::System);
  EXPECT_FALSE(palette.isDark());
  QGuiApplication::setPalette(original);
}

// C++ views resolve colours in their item's subtree as QML views do.
TEST(AppearanceTest, ItemsInCppTakeTheirSubtreesAppearance) {
  // Pins the process to light, so results don't depend on the desktop; the last line lifts it
  // again because the instance is shared.
  CockpitPalette::instance()->setForced(Appearance::Light);
  // Parents are declared before their children, so the children are destroyed first and no parent
  // deletes an item that lives on the stack.
  QQuickItem top;
  QQuickItem middle(&top);
  QQuickItem leaf(&middle);
  middle.setParentItem(&top);
  leaf.setParentItem(&middle);
  Appearance* appearance = Appearance::of(&leaf);
  // Asking twice gives the same object, which is why the spy below can watch it through all later
  // changes.
  EXPECT_EQ(Appearance::of(&leaf), appearance);
  QSignalSpy changed(appearance, &Appearance::isDarkChanged);

  Appearance::of(&top)->setForced(Appearance::Dark);
  EXPECT_TRUE(appearance->isDark());
  EXPECT_EQ(appearance->resolve(Color::Kivo::surface), Color::Kivo::surface.resolve(true));
  Appearance::of(&top)->setForced(Appearance::Light);
  EXPECT_EQ(appearance->resolve(Color::Kivo::surface), Color::Kivo::surface.resolve(false));
  // The nearest forced ancestor wins: middle is dark although top above it is forced light.
  Appearance::of(&middle)->setForced(Appearance::Dark);
  EXPECT_TRUE(appearance->isDark());
  leaf.setParentItem(&top);  // out from under the dark middle
  EXPECT_FALSE(appearance->isDark());
  // One signal for each real change: top to dark, top to light, middle to dark, and the move out
  // from under middle.
  EXPECT_EQ(changed.count(), 4);
  CockpitPalette::instance()->setForced(Appearance::System);
}

// An item that counts the watchers its moves have.
class CountedItem : public QQuickItem {
 public:
  // Live connections to this item's parentChanged signal; zero means nothing follows its moves.
  int parentWatchers = 0;

 protected:
  // Qt calls this on the sender for each new connection to one of its signals, so the count needs
  // no help from the code under test.
  void connectNotify(const QMetaMethod& signal) override {
    if (signal == QMetaMethod::fromSignal(&QQuickItem::parentChanged)) {
      ++parentWatchers;
    }
  }
  // Balances the count only when parentChanged is named in the disconnect; Qt reports a disconnect
  // of all signals at once with an invalid method, which would not be counted here.
  void disconnectNotify(const QMetaMethod& signal) override {
    if (signal == QMetaMethod::fromSignal(&QQuickItem::parentChanged)) {
      --parentWatchers;
    }
  }
};

// While nothing forces an appearance, items take the process's without watching their ancestors
// (making and parenting items stays cheap); forcing one anywhere makes the items below it watch, and
// every item follows later moves and the lifting of the force.
TEST(AppearanceTest, ItemsWatchTheirAncestorsOnlyWhileAnAppearanceIsForced) {
  CockpitPalette::instance()->setForced(Appearance::Light);
  CountedItem top;
  CountedItem middle;
  CountedItem leaf;
  QQuickItem aside;
  middle.setParentItem(&top);
  leaf.setParentItem(&middle);
  Appearance* appearance = Appearance::of(&leaf);
  // Gives middle an appearance of its own too, so the zero counts below hold for items that have
  // one and not only for bare items.
  Appearance::of(&middle);
  EXPECT_FALSE(appearance->isDark());
  EXPECT_EQ(top.parentWatchers, 0);
  EXPECT_EQ(middle.parentWatchers, 0);
  EXPECT_EQ(leaf.parentWatchers, 0);

  // A force on the process reaches the leaf without any watching, unlike a force on an item.
  CockpitPalette::instance()->setForced(Appearance::Dark);
  EXPECT_TRUE(appearance->isDark());
  CockpitPalette::instance()->setForced(Appearance::Light);

  // The appearances of leaf and middle already exist here, so they have to begin watching now, not
  // just when they are made.
  Appearance::of(&top)->setForced(Appearance::Dark);
  EXPECT_TRUE(appearance->isDark());
  // Tests for some watcher, not a number, since several appearances below may watch the same
  // ancestor.
  EXPECT_GT(top.parentWatchers, 0);
  leaf.setParentItem(&aside);
  EXPECT_FALSE(appearance->isDark());
  leaf.setParentItem(&middle);
  EXPECT_TRUE(appearance->isDark());

  // This was the only forced item, so the leaf returns to the process's light and the watchers
  // must be gone again.
  Appearance::of(&top)->setForced(Appearance::System);
  EXPECT_FALSE(appearance->isDark());
  EXPECT_EQ(top.parentWatchers, 0);
  EXPECT_EQ(leaf.parentWatchers, 0);

  // A forced item that goes away takes its appearance with it.
  {
    QQuickItem dark;
    Appearance::of(&dark)->setForced(Appearance::Dark);
    // setParentItem sets the visual parent, not the owner, so the end of the block destroys only
    // the dark item; middle and leaf live on with no forced ancestor.
    middle.setParentItem(&dark);
    EXPECT_TRUE(appearance->isDark());
  }
  EXPECT_FALSE(appearance->isDark());
  CockpitPalette::instance()->setForced(Appearance::System);
}

}  // namespace
}  // namespace kivo
