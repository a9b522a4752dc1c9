#include "Components/LinkOpener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QQmlEngine>
#include <QRegularExpression>
#include <algorithm>
#include <string_view>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace kivo {

LinkOpener::LinkOpener(QObject* parent) : QObject(parent) {}

LinkOpener* LinkOpener::shared() {
  static LinkOpener* const opener = [] {
    auto* made = new LinkOpener(nullptr);
    QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
    return made;
  }();
  return opener;
}

LinkOpener* LinkOpener::create(QQmlEngine*, QJSEngine*) { return shared(); }

QStringList LinkOpener::defaultSchemes() {
  return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto")};
}

QString LinkOpener::shownText(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }

namespace {

// Controls, and the invisible format characters: direction marks, overrides and isolates, zero-width
// joiners and spaces, the byte order mark.
bool hasHiddenCharacters(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
    return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
  });
}

// A character that is seen as a dot, by what Unicode names it: a punctuation mark, symbol or
// modifier whose name has the word DOT or ends in FULL STOP (a raised dot, a dot above, a word
// separator dot, a sesame dot, the full stops of other scripts), a bullet or hyphenation point, and
// the generic combining dots (dot above, dot below, ...), which a text may hold on their own. A
// letter that carries a dot ("WITH DOT ABOVE"), a syllable named DOT, a script's vowel, tone or
// nukta dot, or a dot in a frame is not one.
bool readsAsDot(UChar32 c) {
  if (c < 0x80) return false;
  const int8_t type = u_charType(c);
  const bool mark = type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
  if (!mark && type != U_OTHER_PUNCTUATION && type != U_DASH_PUNCTUATION && type != U_MODIFIER_SYMBOL && type != U_MATH_SYMBOL &&
      type != U_OTHER_SYMBOL && type != U_MODIFIER_LETTER && type != U_OTHER_LETTER)
    return false;
  char buffer[128];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_charName(c, U_UNICODE_CHAR_NAME, buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || length <= 0) return false;
  const std::string_view name(buffer, static_cast<size_t>(length));
  if (mark && !name.starts_with("COMBINING ")) return false;
  for (std::string_view not_one : {" WITH ", "DOTTED", "SQUARED", "CIRCLED", "SYLLABLE", "REPH", "NUKTA", "TONE", "VOWEL", "AFFIX", "RADICAL"})
    if (name.find(not_one) != std::string_view::npos) return false;
  if (name == "BULLET" || name == "BULLET OPERATOR" || name == "HYPHENATION POINT" || name.ends_with("FULL STOP")) return true;
  for (size_t at = name.find("DOT"); at != std::string_view::npos; at = name.find("DOT", at + 1)) {
    const bool starts = at == 0 || name[at - 1] == ' ' || name[at - 1] == '-';
    const bool ends = at + 3 == name.size() || name[at + 3] == ' ' || name[at + 3] == '-';
    if (starts && ends) return true;
  }
  return false;
}

// Each character seen as a dot (readsAsDot) written as a full stop.
icu::UnicodeString dotsAsFullStops(const icu::UnicodeString& text) {
  icu::UnicodeString out;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    out.append(readsAsDot(c) ? UChar32(u'.') : c);
  }
  return out;
}

// Text as it reads: every character seen as a dot written as a full stop, compatibility forms
// folded (NFKC: a small or fullwidth full stop, fullwidth letters), and every character whose
// confusable prototype is a full stop or a middle dot (a Syriac sublinear stop, an Arabic-Indic zero, a Greek ano teleia, a katakana middle
// dot) written as the full stop it passes for. Letters are left alone, so a plain address folds to
// itself.
QString readsAs(const QString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return text;
  // Dots first, as written: folding would join a combining dot to the letter before it, or take a
  // spacing dot apart into a blank and a combining one.
  const icu::UnicodeString source =
      dotsAsFullStops(icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size())));
  const icu::UnicodeString folded = nfkc->normalize(source, status);
  if (U_FAILURE(status)) return text;
  static USpoofChecker* const checker = [] {
    UErrorCode open_status = U_ZERO_ERROR;
    USpoofChecker* made = uspoof_open(&open_status);
    return U_SUCCESS(open_status) ? made : nullptr;
  }();
  icu::UnicodeString out;
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (c >= 0x80 && checker) {
      UErrorCode skeleton_status = U_ZERO_ERROR;
      icu::UnicodeString prototype;
      uspoof_getSkeletonUnicodeString(checker, 0, icu::UnicodeString(c), prototype, &skeleton_status);
      if (readsAsDot(c) ||
          (U_SUCCESS(skeleton_status) && prototype.length() == 1 && (prototype[0] == u'.' || prototype[0] == 0x00B7))) {
        out.append(u'.');
        continue;
      }
    }
    out.append(c == 0x00B7 ? UChar32(u'.') : c);
  }
  return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

// Text that reads as an address: a URL's scheme, a host name ending in a name of two letters or
// more, or an IPv4 address. The dots include those other scripts use in place of the full stop.
bool namesAnAddress(const QString& text) {
  static const QRegularExpression address(QStringLiteral(
      R"(\b[a-z][a-z0-9+.-]*://|\bmailto:|(?:[\p{L}\p{N}_-]+[.\x{3002}\x{FF0E}\x{FF61}])+\p{L}[\p{L}\p{M}\p{N}-]+|\d{1,3}(?:\.\d{1,3}){3})"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  return address.match(text).hasMatch();
}

// The same address as `target`, written whole or without its scheme.
bool isTheAddress(const QString& text, const QUrl& target) {
  static const QRegularExpression scheme(QStringLiteral("^(?:[a-z][a-z0-9+.-]*://|mailto:)"), QRegularExpression::CaseInsensitiveOption);
  const QString written = scheme.match(text).hasMatch() ? text : target.scheme() + "://" + text;
  const QUrl shown(written, QUrl::StrictMode);
  const auto same = [](QUrl url) {
    if (url.path().isEmpty()) url.setPath(QStringLiteral("/"));  // "https://x.org" is "https://x.org/"
    return url.adjusted(QUrl::StripTrailingSlash | QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded);
  };
  return shown.isValid() && same(shown) == same(target);
}

// A target that reads as another whatever the text shows it with: hidden characters, a user
// name or password before its host ("https://bank.example@evil.example/" goes to evil.example),
// or an international host name (its letters may mimic another name's).
bool targetMisleads(const QUrl& target) {
  if (hasHiddenCharacters(QUrl::fromPercentEncoding(target.toEncoded()))) return true;
  if (!target.userInfo().isNull()) return true;
  const QStringList labels = target.host(QUrl::FullyEncoded).split('.');
  return std::any_of(labels.cbegin(), labels.cend(), [](const QString& label) { return label.startsWith("xn--", Qt::CaseInsensitive); });
}

}  // namespace

bool LinkOpener::disguises(const QString& text, const QUrl& target) {
  if (hasHiddenCharacters(text) || targetMisleads(target)) return true;
  // Tested as the text reads, so that a look-alike of a dot cannot hide a host name from the test.
  const QString shown = readsAs(text.trimmed());
  return namesAnAddress(shown) && !isTheAddress(shown, target);
}

LinkOpener::Outcome LinkOpener::open(const QUrl& url, const QStringList& schemes, Others others) {
  const QString scheme = url.scheme();
  if (!url.isValid() || scheme.isEmpty()) {
    return Outcome::Refused;
  }
  const bool listed = schemes.contains(scheme, Qt::CaseInsensitive);
  // A listed kind of link whose target could read as another is shown to the user first.
  if (listed && !targetMisleads(url)) {
    return openNow(url);
  }
  if (!listed && others == Others::Refuse) {
    return Outcome::Refused;
  }
  if (confirmation_) {
    QPointer<LinkOpener> self(this);
    confirmation_(shownText(url), [self, url](bool confirmed) {
      if (self) {
        self->settle(url, confirmed);
      }
    });
    return Outcome::AwaitingConfirmation;
  }
  const int request = nextRequest_++;
  pending_.insert(request, url);
  emit confirmationRequested(request, shownText(url));
  return Outcome::AwaitingConfirmation;
}

void LinkOpener::setConfirmation(Confirmation confirmation) { confirmation_ = std::move(confirmation); }

void LinkOpener::answer(int request, bool confirmed) {
  const auto it = pending_.constFind(request);
  if (it == pending_.cend()) {
    return;  // answered already
  }
  const QUrl url = *it;
  pending_.erase(it);
  settle(url, confirmed);
}

void LinkOpener::settle(const QUrl& url, bool confirmed) {
  emit confirmationAnswered(url, confirmed ? openNow(url) : Outcome::Refused);
}

LinkOpener::Outcome LinkOpener::openNow(const QUrl& url) {
  return QDesktopServices::openUrl(url) ? Outcome::Opened : Outcome::Failed;
}

}  // namespace kivo
