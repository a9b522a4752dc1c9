/*
 * Measures text in UTF-16 positions, converts it between normal forms, takes slash-separated paths
 * apart and decides how a link opens. Line and character results are positions into the caller's
 * text, so they hold for that text alone and not for its normalized copy. The path functions share
 * one helper that finds the end before trailing slashes, and openLink hands what linkDestination
 * returns to the shared LinkOpener.
 */
#include "Moves/Blocks/BlockText.h"

#include <QTextBoundaryFinder>
#include <limits>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "Components/LinkOpener.h"

namespace kivo::blocks {

bool isLineSeparator(QChar c) {
  switch (c.unicode()) {
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

std::vector<LineSpan> splitLines(QStringView text) {
  std::vector<LineSpan> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (isLineSeparator(text[i])) {
      lines.push_back({start, i - start});
      start = i + 1;
    }
  }
  // The rest after the last separator is pushed even when empty, so the result has at least one
  // line. "a" CR LF gives {0,1}, {2,0}, {3,0}.
  lines.push_back({start, text.size() - start});
  return lines;
}

namespace {

QString normalize(QStringView text, bool decompose) {
  if (text.size() > std::numeric_limits<int32_t>::max()) {  // beyond ICU's string length
    return text.toString().normalized(decompose ? QString::NormalizationForm_D : QString::NormalizationForm_C);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* form =
      decompose ? icu::Normalizer2::getNFDInstance(status) : icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) {
    return text.toString().normalized(decompose ? QString::NormalizationForm_D : QString::NormalizationForm_C);
  }
  // Aliases the view's memory instead of copying it; `false` says that no terminating zero is
  // promised, which a view into a longer text lacks.
  const icu::UnicodeString source(false, reinterpret_cast<const char16_t*>(text.utf16()),
                                  static_cast<int32_t>(text.size()));
  const icu::UnicodeString out = form->normalize(source, status);
  if (U_FAILURE(status)) {
    return text.toString();
  }
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

}  // namespace

QString nfd(QStringView text) { return normalize(text, true); }
QString nfc(QStringView text) { return normalize(text, false); }

std::vector<qsizetype> characterBoundaries(QStringView text) {
  std::vector<qsizetype> bounds{0};
  if (text.isEmpty()) {
    return bounds;
  }
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
  // The finder returns -1 past the end, which stops the loop. "e", U+0301, "x" gives 0, 2, 3.
  for (qsizetype at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary()) {
    bounds.push_back(at);
  }
  if (bounds.back() != text.size()) {
    bounds.push_back(text.size());
  }
  return bounds;
}

namespace {

// The end of `path` without its trailing slashes.
qsizetype endWithoutSlashes(QStringView path, qsizetype end) {
  while (end > 0 && path[end - 1] == u'/') {
    --end;
  }
  return end;
}

}  // namespace

QString lastPathComponent(QStringView path) {
  const qsizetype end = endWithoutSlashes(path, path.size());
  if (end == 0) {
    return path.isEmpty() ? QString() : QStringLiteral("/");
  }
  // For "a/b/" `end` is 3 and `slash` 1, leaving "b". Without a slash the index is -1, so the same
  // arithmetic takes the name from position 0.
  const qsizetype slash = path.left(end).lastIndexOf(u'/');
  return path.mid(slash + 1, end - slash - 1).toString();
}

QString deletingLastPathComponent(QStringView path) {
  const qsizetype end = endWithoutSlashes(path, path.size());
  if (end == 0) {
    return path.isEmpty() ? QString() : QStringLiteral("/");
  }
  const qsizetype slash = path.left(end).lastIndexOf(u'/');
  if (slash < 0) {
    return {};
  }
  // Drops a doubled separator too: "a//b" gives "a". Nothing left before the slash means the
  // parent is the root.
  const qsizetype folderEnd = endWithoutSlashes(path, slash);
  return folderEnd == 0 ? QStringLiteral("/") : path.left(folderEnd).toString();
}

QString pathExtension(QStringView path) {
  const QString name = lastPathComponent(path);
  const qsizetype dot = name.lastIndexOf(u'.');
  // `dot` is -1 without any dot and 0 for a lone leading one. The last test covers "..", and also
  // "..x".
  if (dot <= 0 || name == u"/" || (dot == 1 && name[0] == u'.')) {
    return {};
  }
  return name.mid(dot + 1);
}

QStringList linkSchemes() { return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")}; }

namespace {
const QUrl& aboutBlank() {
  static const QUrl blank(QStringLiteral("about:blank"));
  return blank;
}
}  // namespace

QUrl linkDestination(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  // Strict parsing accepts a relative reference such as "page.html" as valid, so the scheme is
  // tested as well.
  return url.isValid() && !url.scheme().isEmpty() ? url : aboutBlank();
}

void openLink(const QString& text) {
  const QUrl url = linkDestination(text);
  // The fallback is our own harmless page, not the agent's link: it needs no confirmation.
  const QStringList atOnce = url == aboutBlank() ? QStringList{QStringLiteral("about")} : linkSchemes();
  LinkOpener::shared()->open(url, atOnce);
}

}  // namespace kivo::blocks
