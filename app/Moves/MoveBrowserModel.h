#pragma once
// The logic of the move browser: a read-only look at a stack of moves, newest first, one at a time,
// with each recorded answer shown as text in place of its control. The view draws what this model
// says; nothing here edits a move. GUI thread only.
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <vector>

#include "Models/Move.h"
#include "Moves/BlockRows.h"
#include "Notifications/Notifications.h"

class QDateTime;
class QQmlEngine;

namespace kivo {

struct MoveBrowserServices {
  // The agent's name as the core knows it; none for an agent it does not know.
  std::function<std::optional<QString>(const QString& agentId)> agentName;

  // The facade's agent lookup.
  static MoveBrowserServices fromCore();
};

namespace browser {

// The title trimmed of white space and line breaks; "Untitled Move" when nothing is left.
QString displayTitle(const Move& move);
// The name the core gives the agent (or "System" when the move has none), else the id with each
// "-" a blank and each word capitalised ("code-reviewer" -> "Code Reviewer").
QString agentDisplayName(const std::optional<std::string>& agentId, const MoveBrowserServices& services);
// The stack newest first by answer time, or creation time while unanswered; equal times keep the
// given order.
std::vector<Move> sortedMoves(const std::vector<Move>& moves);
// "<id>-<created, seconds since 1970 as the shortest double text>-<status>" per move in the given
// order, joined with "|".
QString movesSignature(const std::vector<Move>& moves);

// The block's answer trimmed; none when the move has no answers, none for the block, or only blanks.
std::optional<QString> recordedResponse(const Move& move, const std::string& blockId);
// A list answer: a JSON array of texts, else the text split at commas; items trimmed, empty ones
// dropped. Read against the block's own options first (longest first), so an option holding a
// comma stays one item.
QStringList decodedResponseList(const QString& answer, const std::vector<std::string>& options = {});
// "true", "yes", "on", "1" / "false", "no", "off", "0" in any letter case; none for anything else.
std::optional<bool> boolFrom(const QString& answer);
// Whether a section shows: always without a condition; otherwise only when the stored answer (as
// stored, not trimmed) meets it by "eq", "neq", "contains" or "not_contains".
bool sectionConditionMatches(const std::optional<BlockCondition>& condition, const Move& move);

// The detail panel's rows: the entries of displayBlocks with each section's children as rows of
// their own after it (the section's entry keeps its label, not its children), and the room above
// each row (`topInset` above the first).
std::vector<BlockRow> displayRows(const QVariantList& entries, int topInset);

// What the detail panel draws for each block, in order, as maps:
//  {display: "response", blockId, prompt, response, missing}  an answer kind;
//  {display: "section", blockId, label, children: [...]}     a section whose condition holds
//                                                             (one whose condition fails is left out);
//  {display: "block", blockId, block: <blockToVariant>}       any other kind, for the block renderer.
QVariantList displayBlocks(const std::vector<MoveBlock>& blocks, const Move& move);

// The two fixed date patterns ("MMM d, yyyy 'at' h:mm a" and "h:mm a") in the application's
// locale and the system's time zone, one formatter each per process.
QString dateText(const QDateTime& date);
QString cardTimeText(const QDateTime& date);

}  // namespace browser

class MoveBrowserModel;

// The sidebar's rows as a list model, made as the list view asks for them (a row per move, most
// of them never on screen); a change of selection tells only the two rows concerned.
class MoveBrowserRows : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  enum Role { IdRole = Qt::UserRole + 1, TitleRole, TimeRole, DotsRole, SelectedRole };
  explicit MoveBrowserRows(MoveBrowserModel* browser);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  friend class MoveBrowserModel;
  MoveBrowserModel* browser_;
};

class MoveBrowserModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // From the overlay: {moves: [move maps] or a MoveStack, initialMoveId: text or null}.
  Q_PROPERTY(QVariantMap content READ content WRITE setContent NOTIFY contentChanged)
  // The object whose "content" property is that map (the overlay): read here, on every change it
  // tells, so the map of a thousand moves never passes through JavaScript on its way in.
  Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
  // One row per move, newest first: id, title, time, dots (top-level block count), selected.
  Q_PROPERTY(kivo::MoveBrowserRows* rowModel READ rowModel CONSTANT)
  // The current move's blocks as the detail panel's rows (displayRows; an entry per row).
  Q_PROPERTY(kivo::BlockRowsModel* blockRows READ blockRows CONSTANT)
  Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY stateChanged)
  // The current move: {id, title, lede (absent when blank), date, agentName}; empty without one.
  // Its blocks are `blockRows`.
  Q_PROPERTY(QVariantMap current READ currentValue NOTIFY stateChanged)
  Q_PROPERTY(int selectedIndex READ safeSelectedIndex NOTIFY stateChanged)
  // "<position> of <count>", "0 of 0" for an empty stack.
  Q_PROPERTY(QString positionText READ positionText NOTIFY stateChanged)
  Q_PROPERTY(bool canGoPrevious READ canGoPrevious NOTIFY stateChanged)
  Q_PROPERTY(bool canGoNext READ canGoNext NOTIFY stateChanged)

 public:
  // The room above the detail panel's first block and below its last.
  static constexpr int kDetailInset = 20;

  explicit MoveBrowserModel(QObject* parent = nullptr);
  explicit MoveBrowserModel(MoveBrowserServices services, QObject* parent = nullptr);

  // The first call puts the browser on screen (selection reset, current move reported); a later
  // call whose signature differs from the last one resets again; one with the same signature only
  // takes the new records. The moves are reported as moveToVariant makes them.
  void setMoves(std::vector<Move> moves, std::optional<QString> initialMoveId);
  QVariantMap content() const { return content_; }
  // As setMoves, with the moves of a MoveStack, or with the host's records (reported as they are
  // given; one without an "id" text is left out): of a record only the id and times are read here,
  // for the order; the rest when the move is first looked at (its row in sight, or shown). The same
  // stack or list again, with the same initial move, changes nothing.
  void setContent(const QVariantMap& content);
  QObject* source() const { return source_; }
  void setSource(QObject* source);

  // Every move, newest first, each read whole (tests).
  std::vector<Move> sorted() const;
  // One of them, read now if it was not yet.
  const Move& moveAt(size_t index) const;
  int count() const { return static_cast<int>(entries_.size()); }
  int safeSelectedIndex() const;
  std::optional<Move> currentMove() const;

  // A sidebar row: {id, title, time, dots, selected}; every row at once (tests).
  QVariantMap row(int index) const;
  QVariantList rows() const;
  MoveBrowserRows* rowModel() const { return rowModel_; }
  BlockRowsModel* blockRows() const { return blockRows_; }
  bool hasCurrent() const { return !entries_.empty(); }
  QVariantMap currentValue() const;
  QString positionText() const;
  bool canGoPrevious() const { return safeSelectedIndex() > 0; }
  bool canGoNext() const { return safeSelectedIndex() + 1 < count(); }

  // Takes the source's content when it holds moves (another overlay's content is left alone).
  Q_INVOKABLE void readSource();
  Q_INVOKABLE void select(int index);
  Q_INVOKABLE void goPrevious();
  Q_INVOKABLE void goNext();

 signals:
  void contentChanged();
  void sourceChanged();
  void stateChanged();
  // The move now shown, as the host gave it: on every reset and every change of the selection
  // (so a reset that moves the selection reports the same move twice).
  void selectionReported(const QVariantMap& move);

 private:
  // Where a reset puts the selection: the initial move, else the first.
  int initialIndex() const;
  void setSelectedIndex(int index);
  void report();
  void showCurrentBlocks();

  // One move of the stack: what it sorts by, the move (given, or read from the host's record when
  // first looked at) and the record it is reported as (the host's, or made when first reported).
  struct Entry {
    QString id;
    base::SysTime createdAt;
    std::optional<base::SysTime> madeAt;
    // Its place in the host's list (the signature's order).
    size_t given = 0;
    const Move* move = nullptr;
    mutable std::optional<Move> read;
    mutable std::optional<QVariantMap> map;
  };
  void setStack(MoveStack stack, std::optional<QString> initialMoveId);
  // Takes the entries in the host's order (`stack` holds the moves they point to).
  void arrange(std::vector<Entry> entries, MoveStack stack, std::optional<QString> initialMoveId);
  static QString signatureOf(const std::vector<Entry>& entries);

  MoveBrowserServices services_;
  QVariantMap content_;
  QPointer<QObject> source_;
  // Newest first.
  std::vector<Entry> entries_;
  // The moves the entries point to.
  MoveStack stack_;
  // The list setContent last took, to know the same one again.
  QVariantList given_;
  std::optional<QString> initialMoveId_;
  // Whether a stack was taken yet, and its signature once a later stack asked for it (the first
  // stack resets whatever its signature, so it is not made before).
  bool arranged_ = false;
  mutable std::optional<QString> signature_;
  int selectedIndex_ = 0;
  MoveBrowserRows* rowModel_;
  BlockRowsModel* blockRows_;
  // The move whose blocks are the detail panel's rows (they are made again only for another one).
  std::optional<std::string> shownBlocksOf_;
};

// Registers the browser's view as the overlay's move browser. False (and a log line) when the view
// does not load.
bool registerMoveBrowser(QQmlEngine* engine);

}  // namespace kivo
