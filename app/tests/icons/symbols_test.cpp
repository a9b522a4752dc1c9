#include <QPainter>
#include <gtest/gtest.h>

#include "Icons/Symbols.h"
#include "golden.hpp"

namespace {

namespace symbols = kivo::symbols;

// The symbols the shell draws: the widget icons, the command cards, the console and the menu-bar item.
const QStringList kShellSymbols{
    "arrow.clockwise", "arrow.counterclockwise", "arrow.up.left.and.arrow.down.right",
    "chevron.right",   "circle.hexagongrid",     "flag",
    "gear",            "house",                  "leaf.fill",
    "person.2",        "plus",                   "scope",
    "signpost.right",  "square.grid.2x2",        "terminal"};

// The symbols of the agent detail view's loadout bar and sections.
const QStringList kLoadoutSymbols{"checkmark", "chevron.down", "doc.on.doc", "puzzlepiece.extension",
                                  "slider.horizontal.3", "trash", "xmark.circle.fill"};

// The placeholder of an agent without an avatar, and the agent detail header's and review card's.
const QStringList kAvatarSymbols{"cpu.fill", "cpu", "xmark", "checkmark.circle"};

// The agent create screen's header, footer, avatar tile and level stepper.
const QStringList kAgentCreateSymbols{"checkmark.circle.fill", "minus", "photo.badge.plus", "plus.circle.fill", "xmark"};

// The settings: the seven sections, the panel's close mark, the tab's chevron and the update tab.
const QStringList kSettingsSymbols{"gearshape", "brain", "puzzlepiece.extension", "terminal",
                                   "bubble.left.and.bubble.right", "leaf", "network", "xmark",
                                   "chevron.up", "arrow.triangle.2.circlepath"};

// The empty party stream's invitations.
const QStringList kStreamSymbols{"person.2.fill", "person.3.fill"};

// The harness settings: information line, path states, install and integration buttons.
const QStringList kHarnessSymbols{"info.circle", "circle", "arrow.down.circle", "link", "exclamationmark.triangle.fill"};

// The move blocks' rows, file kinds, copy, link and diff marks.
const QStringList kBlockSymbols{"checkmark.circle.fill", "circle", "line.3.horizontal", "doc.on.doc", "doc",
                                "doc.text", "doc.badge.gearshape", "gearshape.2",
                                "chevron.left.forwardslash.chevron.right", "j.square", "c.square",
                                "arrow.up.right", "swift", "plus", "minus"};

// The Compute section's block headers and its Test buttons.
const QStringList kComputeSymbols{"cloud", "laptopcomputer", "bolt"};

// The party window, its settings section and its sidebar.
const QStringList kPartyWindowSymbols{"person.3", "pin.fill", "arrow.left", "xmark.circle", "archivebox", "square",
                                      "checkmark.square.fill"};

// The prompt and skill libraries' search bars and action cards.
const QStringList kLibrarySymbols{"magnifyingglass", "folder.badge.plus", "link", "plus", "trash"};

// The Updates block's history: a failed load and an empty history.
const QStringList kUpdatesSymbols{"exclamationmark.triangle", "clock.arrow.circlepath"};

// The display-only move blocks: alerts, warnings, urgency levels, unknown blocks, file and link
// cards, date-times and expirations.
const QStringList kDisplayBlockSymbols{"info.circle.fill", "exclamationmark.triangle.fill", "xmark.octagon.fill",
                                       "exclamationmark.circle.fill", "minus", "exclamationmark",
                                       "exclamationmark.2", "flame.fill", "questionmark.circle", "doc.on.doc",
                                       "checkmark.circle.fill", "xmark.circle.fill", "link", "arrow.up.right",
                                       "clock", "clock.badge.xmark"};
// The media and reference move blocks: pictures, sounds, videos, files, graph node types.
const QStringList kMediaBlockSymbols{"photo", "waveform", "play.circle.fill", "doc.fill", "folder", "flag",
                                     "shippingbox", "calendar", "line.3.horizontal.decrease.circle",
                                     "lightbulb", "doc.text", "circle", "arrow.right.circle"};
// The Integrations section's cards: the gear, the registry author, the keychain note, the installed
// mark and the icon placeholder.
const QStringList kIntegrationCardSymbols{"gearshape", "person", "lock.shield.fill", "checkmark.circle.fill",
                                          "puzzlepiece.extension"};
// The Roster widget's sidebar.
const QStringList kRosterWidgetSymbols{"hammer", "text.bubble"};
// The move card: agent line, dismiss mark, sections, multi-choice rows and the "Make it so" button.
const QStringList kMoveCardSymbols{"brain", "antenna.radiowaves.left.and.right", "sparkles", "star", "moon.stars",
                                   "waveform", "cpu", "xmark", "chevron.right", "chevron.down",
                                   "checkmark.square.fill", "square", "play.fill"};
// The location block's pin and map button; the move browser's close mark and pager chevron.
const QStringList kMoveBrowserSymbols{"location.fill", "map", "xmark", "chevron.right"};

QStringList allSymbols() {
  QStringList all = kShellSymbols + kLoadoutSymbols + kAvatarSymbols + kAgentCreateSymbols + kSettingsSymbols +
                    kStreamSymbols + kHarnessSymbols + kBlockSymbols + kComputeSymbols + kPartyWindowSymbols +
                    kLibrarySymbols + kUpdatesSymbols + kIntegrationCardSymbols;
  all += kDisplayBlockSymbols;
  all += kMediaBlockSymbols;
  all += kRosterWidgetSymbols;
  all += kMoveBrowserSymbols;
  all += kMoveCardSymbols;
  all.removeDuplicates();
  all.sort();
  return all;
}

TEST(Symbols, TheSetHoldsEverySymbolTheShellDraws) { EXPECT_EQ(symbols::names(), allSymbols()); }

TEST(Symbols, EachIsDrawnInTheGivenColourAndNothingElse) {
  const QColor tint(40, 160, 220, 200);
  for (const QString& name : allSymbols()) {
    SCOPED_TRACE(name.toStdString());
    const QImage image = symbols::render(name, QSize(48, 48), tint).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(48, 48));
    int covered = 0;
    bool tinted = true;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c.alpha() == 0) {
          continue;
        }
        ++covered;
        // Every drawn pixel is the tint; anti-aliased edges differ in alpha (and, faint ones, in the
        // rounding of their premultiplied colour).
        tinted = tinted && (c.alpha() < 64 || (std::abs(c.red() - tint.red()) <= 3 && std::abs(c.green() - tint.green()) <= 3 &&
                 std::abs(c.blue() - tint.blue()) <= 3 && c.alpha() <= tint.alpha() + 1));
      }
    }
    EXPECT_GT(covered, 48 * 48 / 20) << "drawn";
    EXPECT_LT(covered, 48 * 48 * 3 / 4) << "not a filled square";
    EXPECT_TRUE(tinted);
  }
}

// A symbol asked for again at the same size and colour is the one drawn before, whatever the
// first caller did to its copy; another size or colour is drawn anew.
TEST(Symbols, AskedAgainTheSameDrawingComesBackUntouched) {
  const QColor tint(40, 160, 220, 200);
  QImage first = symbols::render("xmark", QSize(24, 24), tint);
  const QImage pristine = first.copy();
  first.fill(Qt::red);
  const QImage again = symbols::render("xmark", QSize(24, 24), tint);
  EXPECT_EQ(again, pristine);
  EXPECT_EQ(again.cacheKey(), symbols::render("xmark", QSize(24, 24), tint).cacheKey());
  const QImage other = symbols::render("xmark", QSize(24, 24), QColor(40, 160, 220, 201));
  EXPECT_NE(other.cacheKey(), again.cacheKey());
  EXPECT_NE(other, again);
  EXPECT_EQ(symbols::render("xmark", QSize(12, 12), tint).size(), QSize(12, 12));
}

TEST(Symbols, AnUnknownNameDrawsNothing) {
  for (const QString& name : {QString("not.a.symbol"), QString(), QString("../Icons/symbols/gear")}) {
    EXPECT_FALSE(symbols::exists(name));
    EXPECT_TRUE(symbols::render(name, QSize(16, 16), Qt::white).isNull());
  }
  EXPECT_TRUE(symbols::render("gear", QSize(0, 16), Qt::white).isNull());
}

TEST(Symbols, TheWholeSetLooksRight) {
  const int side = 32;
  for (const auto& [names, golden] : {std::pair{kShellSymbols, "symbols"}, std::pair{kSettingsSymbols, "settings_symbols"},
                                      std::pair{kDisplayBlockSymbols, "display_block_symbols"}}) {
    SCOPED_TRACE(golden);
    QImage strip(side * names.size(), side, QImage::Format_ARGB32);
    strip.fill(QColor(0x0b, 0x0d, 0x12));
    QPainter painter(&strip);
    for (int i = 0; i < names.size(); ++i) {
      const QColor tint = i % 2 == 0 ? QColor(0xe6, 0xe9, 0xef) : QColor(0x3d, 0xa5, 0xff);
      painter.drawImage(i * side + 4, 4, symbols::render(names[i], QSize(side - 8, side - 8), tint));
    }
    painter.end();
    EXPECT_EQ(kivo::testing::compare_with_golden(strip, QString(KIVO_SOURCE_DIR) + "/app/tests/icons/golden", golden), "");
  }
}

}  // namespace
