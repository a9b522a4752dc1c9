#pragma once
// The Integrations section's state and actions: the installed integrations (connected first), the
// curated catalog, the registry search with its paging, the custom form and the application's own
// MCP server. Every core call runs off the GUI thread; state changes only on it. Replies of
// superseded loads are dropped by request tokens.
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Attic/Sections/Integrations/IntegrationsRules.h"
#include "Environment/SectionClock.h"

namespace kivo::attic::integrations {

class IntegrationsSectionStore : public QObject {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(QStringList tabs READ tabs CONSTANT)
  Q_PROPERTY(QString selectedTab READ selectedTab WRITE setSelectedTab NOTIFY changed)
  // Installed tab: {integration (the row as the core gives it), mcpSetupURL, mcpAuthType (the raw
  // auth type)} per integration, connected ones first; the two texts are empty without a catalog
  // entry (or its setup URL).
  Q_PROPERTY(QVariantList installedCards READ installedCards NOTIFY installedChanged)
  Q_PROPERTY(int installedCount READ installedCount NOTIFY changed)
  Q_PROPERTY(bool isLoadingInstalled READ isLoadingInstalled NOTIFY changed)
  // Catalog and Recommended tabs: {entry, isInstalled} per catalog entry in the catalog's order;
  // the recommended ones not installed.
  Q_PROPERTY(QVariantList catalogCards READ catalogCards NOTIFY catalogChanged)
  Q_PROPERTY(QVariantList recommendedCards READ recommendedCards NOTIFY catalogChanged)
  Q_PROPERTY(bool isLoadingCatalog READ isLoadingCatalog NOTIFY changed)
  // Search tab.
  Q_PROPERTY(QVariantList registryCards READ registryCards NOTIFY registryChanged)
  Q_PROPERTY(QStringList registryCategories READ registryCategories NOTIFY changed)
  Q_PROPERTY(uint totalRegistryCount READ totalRegistryCount NOTIFY changed)
  // How far the last download of the registry's list got (registryListStatus).
  Q_PROPERTY(QString registryListStatus READ registryListStatus NOTIFY changed)
  // Installed integrations whose server the registry has deleted, by name.
  Q_PROPERTY(QStringList removedFromRegistry READ removedFromRegistry NOTIFY installedChanged)
  Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY changed)
  // Empty: "All".
  Q_PROPERTY(QString selectedCategory READ selectedCategory NOTIFY changed)
  Q_PROPERTY(QString selectedSort READ selectedSort WRITE setSelectedSort NOTIFY changed)
  Q_PROPERTY(QVariantList sorts READ sorts CONSTANT)
  Q_PROPERTY(bool isLoadingRegistry READ isLoadingRegistry NOTIFY changed)
  Q_PROPERTY(bool isLoadingMore READ isLoadingMore NOTIFY changed)
  Q_PROPERTY(bool isRefreshingRegistry READ isRefreshingRegistry NOTIFY changed)
  Q_PROPERTY(bool hasMoreRegistryResults READ hasMoreRegistryResults NOTIFY changed)
  Q_PROPERTY(uint registryOffset READ registryOffset NOTIFY changed)
  // Custom form.
  Q_PROPERTY(QString customName READ customName WRITE setCustomName NOTIFY changed)
  Q_PROPERTY(QString customTransport READ customTransport WRITE setCustomTransport NOTIFY changed)
  Q_PROPERTY(QString customCommand READ customCommand WRITE setCustomCommand NOTIFY changed)
  Q_PROPERTY(QString customArgs READ customArgs WRITE setCustomArgs NOTIFY changed)
  Q_PROPERTY(QString customEnv READ customEnv WRITE setCustomEnv NOTIFY changed)
  Q_PROPERTY(QString customHTTPURL READ customHTTPURL WRITE setCustomHTTPURL NOTIFY changed)
  Q_PROPERTY(bool customIsSaving READ customIsSaving NOTIFY changed)
  Q_PROPERTY(QString customErrorMessage READ customErrorMessage NOTIFY changed)
  // What the last Add did ("Added <name>. Connect it in Installed."); empty until one succeeds.
  Q_PROPERTY(QString customNotice READ customNotice NOTIFY changed)
  Q_PROPERTY(bool canSaveCustom READ canSaveCustom NOTIFY changed)
  // MCP server: 0 when none runs.
  Q_PROPERTY(int mcpPort READ mcpPort NOTIFY changed)
  Q_PROPERTY(bool isMcpConnecting READ isMcpConnecting NOTIFY changed)

 public:
  static constexpr uint32_t kPageSize = 24;
  static constexpr int kSearchDebounceMs = 250;
  static constexpr int kPortPollMs = 2000;
  static constexpr int kRestartPauseMs = 300;

  explicit IntegrationsSectionStore(QObject* parent = nullptr);
  // With a clock of its own (tests); the application's store uses the application's.
  IntegrationsSectionStore(std::unique_ptr<SectionClock> timers, QObject* parent = nullptr);
  ~IntegrationsSectionStore() override;

  QStringList tabs() const;
  QString selectedTab() const { return selectedTab_; }
  void setSelectedTab(const QString& tab);
  QVariantList installedCards() const;
  int installedCount() const { return static_cast<int>(integrations_.size()); }
  bool isLoadingInstalled() const { return isLoadingInstalled_; }
  QVariantList catalogCards() const;
  QVariantList recommendedCards() const;
  bool isLoadingCatalog() const { return isLoadingCatalog_; }
  QVariantList registryCards() const;
  QStringList registryCategories() const { return registryCategories_; }
  uint totalRegistryCount() const { return totalRegistryCount_; }
  QString registryListStatus() const;
  QStringList removedFromRegistry() const;
  QString searchQuery() const { return searchQuery_; }
  void setSearchQuery(const QString& query);
  QString selectedCategory() const { return selectedCategory_.value_or(QString()); }
  QString selectedSort() const;
  void setSelectedSort(const QString& raw);
  QVariantList sorts() const;
  bool isLoadingRegistry() const { return isLoadingRegistry_; }
  bool isLoadingMore() const { return isLoadingMore_; }
  bool isRefreshingRegistry() const { return isRefreshingRegistry_; }
  bool hasMoreRegistryResults() const { return hasMoreRegistryResults_; }
  uint registryOffset() const { return registryOffset_; }
  QString customName() const { return custom_.name; }
  QString customTransport() const { return custom_.transport; }
  QString customCommand() const { return custom_.command; }
  QString customArgs() const { return custom_.args; }
  QString customEnv() const { return custom_.env; }
  QString customHTTPURL() const { return custom_.httpURL; }
  void setCustomName(const QString& v);
  void setCustomTransport(const QString& v);
  void setCustomCommand(const QString& v);
  void setCustomArgs(const QString& v);
  void setCustomEnv(const QString& v);
  void setCustomHTTPURL(const QString& v);
  bool customIsSaving() const { return customIsSaving_; }
  QString customErrorMessage() const { return customErrorMessage_.value_or(QString()); }
  QString customNotice() const { return customNotice_; }
  bool canSaveCustom() const { return integrations::canSaveCustom(custom_); }
  int mcpPort() const { return mcpPort_; }
  bool isMcpConnecting() const { return isMcpConnecting_; }

  // The rows behind the lists (tests and benchmarks read them).
  const std::vector<Integration>& integrations() const { return integrations_; }
  const std::vector<RecommendedMcp>& catalogEntries() const { return catalogEntries_; }
  const std::vector<RegistryEntry>& registryEntries() const { return registryEntries_; }

  // The section came into view: the installed list, the registry's categories and count, the
  // catalog, the first registry page and the server's port are loaded, and the port poll starts.
  // From then on a query change schedules a search and a sort change reloads the first page.
  Q_INVOKABLE void appear();
  // Reloads the installed list. The cards keep the order they had (a card whose connect ended does
  // not move under the pointer); only the section's appearance sorts them, connected first.
  Q_INVOKABLE void loadIntegrations();
  Q_INVOKABLE void loadCatalogEntries();
  Q_INVOKABLE void loadRegistryMetadata();
  Q_INVOKABLE void reloadRegistry(bool reset);
  Q_INVOKABLE void scheduleRegistrySearch();
  // "Load more": nothing while a page is in flight or the last page was not full.
  Q_INVOKABLE void loadMoreRegistry();
  Q_INVOKABLE void refreshRegistry();
  // The category chips: "All", and a category (pressing the chosen one again chooses "All").
  Q_INVOKABLE void chooseAllCategories();
  Q_INVOKABLE void chooseCategory(const QString& category);
  // The search box's clear button: an empty query and a first page at once.
  Q_INVOKABLE void clearSearch();
  Q_INVOKABLE void saveCustomIntegration();
  Q_INVOKABLE void resetCustomForm();
  Q_INVOKABLE void stopMcpServer();
  Q_INVOKABLE void restartMcpServer();
  Q_INVOKABLE void pollMcpPort();
  // A card's install finished: with an integration (a non-empty value) the installed list reloads.
  Q_INVOKABLE void installFinished(const QVariant& integration);
  // A card's question opened or closed (what Connect would run, Uninstall). While one is open the
  // installed list keeps its cards and their order: a reload meanwhile is applied when the last
  // question closes, so nothing moves under the pointer of someone answering.
  Q_INVOKABLE void setPromptOpen(const QString& integrationId, bool open);
  bool holdsInstalledList() const { return !openPrompts_.isEmpty(); }
  // A reload answered while a question was open and waits to be applied.
  bool hasHeldInstalledList() const { return heldIntegrations_.has_value(); }
  // Where a card type of the module is (app/Attic/Sections/Integrations/Cards/<name>.qml); empty
  // when this build has none, and the tabs show a plain stand-in.
  Q_INVOKABLE QUrl cardUrl(const QString& name) const;

 signals:
  void changed();
  // The card lists, apart so that typing or a spinner does not rebuild the cards.
  void installedChanged();
  void catalogChanged();
  void registryChanged();

 private:
  struct RegistryReply;
  void applyRegistryReply(const RegistryReply& reply);

  std::unique_ptr<SectionClock> ownedTimers_;
  SectionClock* timers_;
  bool appeared_ = false;
  QString selectedTab_ = QStringLiteral("Installed");

  std::vector<Integration> integrations_;
  bool isLoadingInstalled_ = true;
  uint64_t installedToken_ = 0;
  // The section appeared and its installed list has not been sorted since.
  bool sortInstalled_ = false;
  QSet<QString> openPrompts_;
  std::optional<std::vector<Integration>> heldIntegrations_;
  void applyIntegrations(std::vector<Integration> list);

  std::vector<RecommendedMcp> catalogEntries_;
  bool isLoadingCatalog_ = true;

  std::vector<RegistryEntry> registryEntries_;
  QStringList registryCategories_;
  uint32_t totalRegistryCount_ = 0;
  std::optional<GlueService::RegistryListState> registryState_;
  QString searchQuery_;
  std::optional<QString> selectedCategory_;
  GlueService::RegistrySort selectedSort_ = GlueService::RegistrySort::name;
  bool isLoadingRegistry_ = true;
  bool isLoadingMore_ = false;
  bool isRefreshingRegistry_ = false;
  bool hasMoreRegistryResults_ = false;
  uint32_t registryOffset_ = 0;
  std::optional<SectionClock::Token> searchWork_;
  uint64_t registryToken_ = 0;
  uint64_t requestSerial_ = 0;
  uint64_t pendingMoreRequest_ = 0;  // 0: none

  CustomForm custom_;
  bool customIsSaving_ = false;
  std::optional<QString> customErrorMessage_;
  QString customNotice_;

  int mcpPort_ = 0;
  bool isMcpConnecting_ = false;
  std::optional<SectionClock::Token> poll_;
};

}  // namespace kivo::attic::integrations
