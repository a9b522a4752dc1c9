#pragma once
// Text rules the move block views share: the line split, Unicode normal forms and characters,
// file paths read the way the agents' platform reads them, the blocks' link rule and the three
// status colours the blocks draw in. Plain functions on Qt values; safe on any thread.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <vector>

#include "Theme/PaletteColors.h"

namespace kivo::blocks {

// One line of a text: where it starts and how long it is, in UTF-16 code units.
struct LineSpan {
  qsizetype start = 0;
  qsizetype length = 0;
  bool operator==(const LineSpan&) const = default;
};

// Whether `c` ends a line: LF, VT, FF, CR, NEL, LINE SEPARATOR or PARAGRAPH SEPARATOR.
bool isLineSeparator(QChar c);

// The lines of `text`, split at every one of the seven separators, each one on its own (so CR LF
// leaves an empty line between them). Nothing is trimmed: a separator at the end gives a final
// empty line, and an empty text is one empty line. Each separator is one code unit, so line i + 1
// starts at the end of line i plus one.
std::vector<LineSpan> splitLines(QStringView text);

// Canonical decomposition and composition (ICU).
QString nfd(QStringView text);
QString nfc(QStringView text);

// The positions (code units) where the user-perceived characters of `text` begin, and its length
// last: n characters give n + 1 positions. A CR LF pair, a letter with its combining marks and an
// emoji sequence are one character each.
std::vector<qsizetype> characterBoundaries(QStringView text);

// File paths, slash-separated, read by the rules agents' paths are written for:
// the last component ignores trailing slashes ("a/b/" is "b", "/" is "/", "" is "");
QString lastPathComponent(QStringView path);
// the path without it, its own trailing slashes dropped ("a/b" is "a", "/a" and "/" are "/", a
// path without a slash is "");
QString deletingLastPathComponent(QStringView path);
// the text after the last dot of the last component; none for a component that starts with its
// only dot (".bashrc") or is ".." ("archive.tar.gz" is "gz", "Makefile" is "").
QString pathExtension(QStringView path);

// Links in blocks. These schemes (in any letter case) open at once; every other scheme is shown
// whole and opens only when the user confirms.
QStringList linkSchemes();
// Where a block's link text leads: the text read as a URL (strict, with a scheme), or "about:blank"
// when it is none.
QUrl linkDestination(const QString& text);
// Opens a block's link through the application's link opener: the fallback "about:blank" and the
// listed schemes at once, any other after the user confirms.
void openLink(const QString& text);

// The three status colours the blocks draw with, our own fixed values in each appearance.
namespace colors {
inline constexpr DynamicColor yellow{{1.0, 214 / 255.0, 10 / 255.0}, {1.0, 204 / 255.0, 0.0}};
inline constexpr DynamicColor green{{48 / 255.0, 209 / 255.0, 88 / 255.0}, {52 / 255.0, 199 / 255.0, 89 / 255.0}};
inline constexpr DynamicColor red{{1.0, 69 / 255.0, 58 / 255.0}, {1.0, 59 / 255.0, 48 / 255.0}};
}  // namespace colors

}  // namespace kivo::blocks
