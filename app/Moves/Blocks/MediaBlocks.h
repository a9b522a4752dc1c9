#pragma once
// What the media and reference blocks (image, audio, video, file, graph node, person) compute from
// their fields: which references are loaded from the web, a person's initials, a graph node's
// symbol, colour and display type. The QML singleton `MediaBlocks` hands these to the views and,
// on first use in an engine, installs the remote image loader there.
#include <QObject>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace kivo::blocks {

// The web address an image block loads: `ref` begins with "http://" or "https://" exactly (letter
// case and all, nothing trimmed) and the whole text parses as a URL. None for anything else.
std::optional<QUrl> webImageUrl(const QString& ref);
// The address a person's avatar is loaded from: a URL of the scheme http or https. None for an
// absent or empty avatar, a text that is no URL and every other scheme (file: included), so those
// show the initials without anything being read.
std::optional<QUrl> avatarUrl(const QString& avatar);

// One or two upper-case characters of a name, or "?": the name is split at spaces (U+0020) into
// words; one word gives its first two characters, more give the first character of each of the
// first two. Characters are user-perceived ones (an emoji with its modifier, a letter with its
// combining mark).
QString personInitials(QStringView name);

// A graph node's type, matched without regard to case.
struct NodeStyle {
  QString icon;       // symbol name
  QString colorName;  // palette colour name
  bool operator==(const NodeStyle&) const = default;
};
NodeStyle nodeStyle(QStringView nodeType);
// The type with the first character of every space-separated word in upper case and the rest in
// lower case ("ACTION" and "action" both read "Action").
QString nodeDisplayType(QStringView nodeType);

class MediaBlocks : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  // One per engine: making it installs the remote image loader in that engine.
  explicit MediaBlocks(QQmlEngine* engine);
  static MediaBlocks* create(QQmlEngine* engine, QJSEngine*);

  // The image source of an image block's picture, or "" when `ref` shows its placeholder.
  Q_INVOKABLE QString imageSource(const QString& ref) const;
  // The image source of a person's avatar, or "" when the initials stay (`avatar` may be undefined).
  Q_INVOKABLE QString avatarSource(const QVariant& avatar) const;
  Q_INVOKABLE QString initials(const QString& name) const;
  Q_INVOKABLE QString nodeIcon(const QString& nodeType) const;
  Q_INVOKABLE QString nodeColorName(const QString& nodeType) const;
  Q_INVOKABLE QString nodeDisplayType(const QString& nodeType) const;
};

}  // namespace kivo::blocks
