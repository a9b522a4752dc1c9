#pragma once
// The API key card's logic: whether a key is stored under the card's account, saving, replacing and
// removing it, and testing it by listing the provider's models. The key never comes back from the
// keychain. Keychain and core calls run off the GUI thread; while a save, removal or check runs
// `busy` is true and the card's buttons wait.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>


namespace kivo::attic {

class APIKeyCardController : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString provider MEMBER provider_ NOTIFY changed)
  Q_PROPERTY(QString credentialKey MEMBER credentialKey_ NOTIFY changed)
  Q_PROPERTY(QString apiFormat MEMBER apiFormat_ NOTIFY changed)
  Q_PROPERTY(QString keyInput READ keyInput WRITE setKeyInput NOTIFY changed)
  Q_PROPERTY(bool isConfigured READ isConfigured NOTIFY changed)
  Q_PROPERTY(bool isEditing READ isEditing NOTIFY changed)
  Q_PROPERTY(bool isTesting READ isTesting NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
  Q_PROPERTY(bool canTest READ canTest NOTIFY changed)
  // The badge: nothing, "Valid" (a listing) or a failure's text.
  Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
  Q_PROPERTY(bool resultSuccess READ resultSuccess NOTIFY changed)
  Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
  // What this run's last test of the key found ("valid", "invalid" or "untested"), kept while the
  // app runs: a card made anew shows it as its outcome until it tests again.
  Q_PROPERTY(QString keyCheck READ keyCheck WRITE setKeyCheck NOTIFY changed)
  // For a provider reached only at an address the user gives (no default base): the Base URL typed
  // in its field and not saved yet, which the Test asks; and whether none is given at all, typed
  // or saved, so that the Test says it needs one instead of trying.
  Q_PROPERTY(QString testBaseUrl MEMBER testBaseUrl_ NOTIFY changed)
  Q_PROPERTY(bool needsBaseUrl MEMBER needsBaseUrl_ NOTIFY changed)

 public:
  explicit APIKeyCardController(QObject* parent = nullptr);

  QString keyInput() const { return keyInput_; }
  void setKeyInput(const QString& text);
  bool isConfigured() const { return isConfigured_; }
  bool isEditing() const { return isEditing_; }
  bool isTesting() const { return isTesting_; }
  bool busy() const { return busy_; }
  // The typed text is not trimmed: a key of spaces is a key.
  bool canSave() const { return !keyInput_.isEmpty() && !busy_; }
  bool canTest() const { return isConfigured_ && !isTesting_; }
  bool hasResult() const { return result_ != Result::None; }
  bool resultSuccess() const { return result_ == Result::Success; }
  QString resultText() const;
  QString keyCheck() const { return keyCheck_; }
  void setKeyCheck(const QString& check);

  // The card came on screen: asks the keychain whether a key is stored and reports it.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void saveKey();
  // "Change": an empty editable field with the focus; the stored key stays until a save.
  Q_INVOKABLE void startEditing();
  Q_INVOKABLE void removeKey();
  Q_INVOKABLE void testKey();

 signals:
  void changed();
  // With the configured state after a check, after a save (true) and after a removal (false).
  void configuredChange(bool configured);
  // The key's last check: "valid" or "invalid" after a test that tells (a provider out of reach
  // tells nothing), "untested" after a save or a removal.
  void keyCheckChange(const QString& check);
  void focusRequested();

 private:
  enum class Result { None, Success, Failure };
  void setResult(Result result, QString text = {});

  QString provider_, credentialKey_, apiFormat_;
  QString keyInput_;
  QString keyCheck_;
  QString testBaseUrl_;
  bool needsBaseUrl_ = false;
  bool isConfigured_ = false;
  bool isEditing_ = false;
  bool isTesting_ = false;
  bool busy_ = false;
  Result result_ = Result::None;
  QString failureText_;
};

}  // namespace kivo::attic
