// The application's accent colour is the palette's highlight; the other roles keep following the system.
#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include "Theme/AccentColor.h"
#include "Theme/PaletteColors.h"

namespace kivo {
namespace {

TEST(AccentColorTest, IsThePalettesHighlight) {
  const QPalette before = QGuiApplication::palette();
  useAccentAsHighlight();
  const QPalette after = QGuiApplication::palette();
  EXPECT_EQ(accentColor(), Color::Kivo::accent.resolve(true));
  EXPECT_EQ(after.color(QPalette::Highlight), accentColor());
  EXPECT_EQ(after.color(QPalette::Window), before.color(QPalette::Window));
  EXPECT_EQ(after.color(QPalette::Text), before.color(QPalette::Text));
  QGuiApplication::setPalette(QPalette());
}

}  // namespace
}  // namespace kivo
