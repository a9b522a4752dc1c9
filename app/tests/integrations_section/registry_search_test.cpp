// The Search tab's state on the stand-in core: the debounce on the section's clock, paging 24 at a
// time, replies of superseded requests, the category chips and Refresh.
#include <atomic>
#include <mutex>

#include "integrations_support.hpp"

namespace integrations_test {
namespace {

using facade_test::answer;

// A registry of `count` servers that answers each page from its offset and limit; a request whose
// key ("<query>|<sort>|<offset>") is held waits at its gate.
struct Registry {
  // Workers read this while the test thread sets it, hence the atomic. Set it before the request
  // that should see it, because a page is worked out when it is asked for.
  std::atomic<int> count = 0;
  std::mutex mutex;
  // Holds bare pointers to gates that are locals of a test. An entry is not removed, so a test has
  // to open its gates and settle before they go out of scope.
  std::map<std::string, kivo_test::Gate*> held;

  // The responder keeps `this` and runs on the store's workers, so the registry has to outlive
  // them. It is a fixture member, and the base TearDown settles before members are destroyed.
  void install() {
    glue_fake::respond("glue_search_mcp_registry", [this](const auto& args) {
      // Arguments 0, 2 and 4 are query, sort and offset. An absent query becomes an empty text, so
      // the second page of an unfiltered list sorted by name has the key "|name|24". The category,
      // argument 1, is not part of the key.
      const std::string key = args[0].value_or("") + "|" + args[2].value_or("") + "|" + args[4].value_or("");
      kivo_test::Gate* gate = nullptr;
      {
        // The lock covers only the lookup. Waiting at the gate with the mutex held would block
        // each other search, and hold() as well, until that gate opened.
        std::lock_guard lock(mutex);
        if (auto it = held.find(key); it != held.end()) gate = it->second;
      }
      if (gate) gate->wait();
      const int limit = std::stoi(args[3].value()), offset = std::stoi(args[4].value());
      std::vector<GS::RegistryEntry> page;
      // With 48 servers and a limit of 24, offset 24 gives numbers 24 to 47 and offset 48 gives an
      // empty page. Names start with the sort, as in "updated-0", so a test can tell which request
      // an entry came from.
      for (int i = offset; i < std::min(count.load(), offset + limit); ++i)
        page.push_back(registryEntry(args[2].value_or("") + "-" + std::to_string(i)));
      return answer(jsonList(page));
    });
  }
  // Call this before the request with that key is made; a request that has already passed the
  // lookup is not stopped.
  void hold(const std::string& key, kivo_test::Gate& gate) {
    std::lock_guard lock(mutex);
    held[key] = &gate;
  }
};

class RegistrySearch : public IntegrationsTest {
 protected:
  void SetUp() override {
    IntegrationsTest::SetUp();
    registry.install();
  }
  // Brings the store to a known start: the first page has arrived and no worker is running, so a
  // count taken afterwards changes only through what the test does.
  void appearWith(int servers) {
    registry.count = servers;
    store->appear();
    settle();
    take_lines();
  }
  // Counts first pages and next pages alike, so tests compare it with a value taken just before
  // the step they look at.
  size_t searches() const { return glue_fake::calls_of("glue_search_mcp_registry").size(); }
  // The arguments in call order: query, category, sort, limit, offset. At least one search must
  // have been made, since back() on an empty list is undefined.
  std::vector<std::optional<std::string>> lastSearch() const {
    return glue_fake::calls_of("glue_search_mcp_registry").back().args;
  }
  // For use while a gate is closed: settle() waits without a limit for the workers and would hang
  // on the one at the gate. The assertion returns only from this helper, so after a timeout the
  // test body still goes on.
  void waitUntil(const std::function<bool()>& condition) { ASSERT_TRUE(kivo_test::waitFor(condition)); }

  Registry registry;
};

TEST_F(RegistrySearch, TypingSearchesOnceAfterAQuarterSecondOfQuiet) {
  appearWith(3);
  const size_t before = searches();
  // Each text restarts the 250 ms wait. The last is typed at 400 ms and the loop ends at 500, so
  // the search falls due at 650: 149 ms more reaches 649 and is still quiet, and the next one
  // fires it.
  for (const char* typed : {"w", "we", "wea", "weat", "  weath "}) {
    store->setSearchQuery(typed);
    manual->advance(100);
  }
  settle();
  EXPECT_EQ(searches(), before);
  manual->advance(149);
  settle();
  EXPECT_EQ(searches(), before);
  manual->advance(1);
  settle();
  ASSERT_EQ(searches(), before + 1);
  // The query is sent without its outer spaces, no category is chosen, and the numbers are the
  // page size and the offset of the first page.
  EXPECT_EQ(lastSearch(), (std::vector<std::optional<std::string>>{"weath", std::nullopt, "name", "24", "0"}));

  // Blank query and blank category are sent as none.
  store->setSearchQuery("   ");
  manual->advance(250);
  settle();
  EXPECT_EQ(lastSearch()[0], std::nullopt);
  store->chooseCategory("  ");
  settle();
  EXPECT_EQ(lastSearch()[1], std::nullopt);
}

TEST_F(RegistrySearch, PagesOfTwentyFour) {
  struct Case {
    int servers;
    std::vector<std::pair<size_t, bool>> pages;  // entries shown and "Load more" after each page
  };
  // A full page counts as a sign of more. 48 servers therefore need a third, empty page before
  // "Load more" goes away, while 23 end at once because the first page is short.
  const Case cases[] = {{48, {{24, true}, {48, true}, {48, false}}}, {23, {{23, false}}}, {0, {{0, false}}}};
  for (const Case& c : cases) {
    // Each case starts from a fresh store. The fixture's `manual` belonged to the store replaced
    // here, so this test must not step the clock through it.
    store = std::make_unique<IntegrationsSectionStore>(std::make_unique<ManualTimers>());
    appearWith(c.servers);
    for (size_t page = 0; page < c.pages.size(); ++page) {
      // Page 0 was already loaded by appearWith, so only the later ones are asked for here.
      if (page > 0) {
        store->loadMoreRegistry();
        EXPECT_TRUE(store->isLoadingMore());
        settle();
      }
      EXPECT_EQ(store->registryEntries().size(), c.pages[page].first) << c.servers << " page " << page;
      EXPECT_EQ(store->hasMoreRegistryResults(), c.pages[page].second) << c.servers << " page " << page;
      // The offset equals the number of entries shown, also after an empty page: it stays at 48
      // when the third page brings nothing.
      EXPECT_EQ(store->registryOffset(), c.pages[page].first);
      EXPECT_FALSE(store->isLoadingMore());
    }
    const size_t before = searches();
    store->loadMoreRegistry();  // nothing more to ask for
    EXPECT_EQ(searches(), before);
  }
}

TEST_F(RegistrySearch, ASortChangeDropsTheNextPageInFlight) {
  appearWith(48);
  kivo_test::Gate nextPage;
  registry.hold("|name|24", nextPage);
  store->loadMoreRegistry();
  // The worker must be inside the gate before the sort changes; otherwise the next page might not
  // yet be in flight when it is superseded.
  nextPage.waitForCaller();
  store->setSelectedSort("updated");
  // The new first page has the key "|updated|0", which is not held, so it can answer while the old
  // page still waits.
  waitUntil([&] { return !store->isLoadingRegistry(); });
  EXPECT_EQ(store->registryEntries().size(), 24u);
  EXPECT_EQ(store->registryEntries()[0].name, "updated-0");
  EXPECT_TRUE(store->isLoadingMore()) << "the next page has not answered yet";
  const size_t before = searches();
  store->loadMoreRegistry();  // inert while that page is in flight
  EXPECT_EQ(searches(), before);
  nextPage.open();
  settle();
  EXPECT_FALSE(store->isLoadingMore());
  // Had the late page been appended, there would be 48 entries, ending with one named after the
  // old sort.
  EXPECT_EQ(store->registryEntries().size(), 24u);
  EXPECT_EQ(store->registryEntries().back().name, "updated-23");
  EXPECT_TRUE(store->hasMoreRegistryResults());
}

TEST_F(RegistrySearch, AStaleFirstPageLeavesThePendingNextPageAlone) {
  appearWith(48);
  kivo_test::Gate slowFirst, nextPage;
  // Both gates are registered before either request is made: one for the first page of "slow", one
  // for the second page of the list sorted by "updated".
  registry.hold("slow|name|0", slowFirst);
  registry.hold("|updated|24", nextPage);
  store->setSearchQuery("slow");
  manual->advance(250);  // a first page that will answer late
  slowFirst.waitForCaller();
  // Clearing the query only starts another 250 ms wait, left pending until the end of the test.
  // The sort change on the next line is what asks for a first page without the clock moving.
  store->setSearchQuery("");
  store->setSelectedSort("updated");  // the newest first page
  waitUntil([&] { return !store->isLoadingRegistry(); });
  store->loadMoreRegistry();
  nextPage.waitForCaller();
  int replies = 0;
  // Connected once the next page is at its gate, so the signal counted here comes with the slow
  // reply. Even a dropped reply emits changed, which is what the wait below relies on.
  QObject::connect(store.get(), &IntegrationsSectionStore::changed, [&] { ++replies; });
  slowFirst.open();  // its reply is dropped...
  waitUntil([&] { return replies > 0; });
  EXPECT_TRUE(store->isLoadingMore()) << "...and must not end the next page's request";
  const size_t before = searches();
  store->loadMoreRegistry();
  EXPECT_EQ(searches(), before) << "no second request for the page in flight";
  nextPage.open();
  settle();
  manual->advance(250);  // the pending debounce of the cleared query
  settle();
  EXPECT_FALSE(store->isLoadingMore());
  // A set folds repeated names together. If entries 24 to 47 were appended twice, the list would
  // hold 72 entries but only 48 names.
  std::set<std::string> names;
  for (const auto& e : store->registryEntries()) names.insert(e.name);
  EXPECT_EQ(names.size(), store->registryEntries().size()) << "no page appended twice";
}

TEST_F(RegistrySearch, CategoryChipsAndClearing) {
  // Scripted before the section appears, because appearing is what loads the categories and the
  // count.
  glue_fake::script("glue_get_mcp_registry_categories", answer(R"(["Dev Tools","Search"])"));
  glue_fake::script("glue_get_mcp_registry_count", numberAnswer(7));
  appearWith(7);
  EXPECT_EQ(store->registryCategories(), (QStringList{"Dev Tools", "Search"}));
  EXPECT_EQ(store->totalRegistryCount(), 7u);
  store->chooseCategory("Dev Tools");
  settle();
  EXPECT_EQ(lastSearch()[1], "Dev Tools");
  store->chooseCategory("Dev Tools");  // pressing the chosen chip again: "All"
  settle();
  EXPECT_EQ(store->selectedCategory(), "");
  EXPECT_EQ(lastSearch()[1], std::nullopt);
  store->setSearchQuery("x");
  const size_t before = searches();
  // Typing "x" and clearing it both touch the debounce, yet only one search falls due after 250
  // ms. Together with the immediate one that makes two, and neither sends "x".
  store->clearSearch();  // at once, and again after the debounce
  settle();
  EXPECT_EQ(searches(), before + 1);
  manual->advance(250);
  settle();
  EXPECT_EQ(searches(), before + 2);
  EXPECT_EQ(lastSearch()[0], std::nullopt);
}

TEST_F(RegistrySearch, RefreshPressedTwiceRunsOnce) {
  appearWith(3);
  kivo_test::Gate fetch;
  glue_fake::respond("glue_refresh_mcp_registry", [&](const auto&) {
    fetch.wait();
    return glue_fake::Answer{};
  });
  const size_t searchesBefore = searches();
  store->refreshRegistry();
  store->refreshRegistry();
  EXPECT_TRUE(store->isRefreshingRegistry());
  fetch.waitForCaller();
  // Limited to 100 ms because one worker is still at the gate. That gives the other job time to
  // finish and its reply to be applied, so the flag is checked with only one of the two done.
  QThreadPool::globalInstance()->waitForDone(100);
  QCoreApplication::processEvents();
  EXPECT_TRUE(store->isRefreshingRegistry()) << "until both jobs are done";
  fetch.open();
  // Twice, since the replies applied by the first call start new loads, and the second waits for
  // those.
  settle();
  settle();
  EXPECT_FALSE(store->isRefreshingRegistry());
  EXPECT_EQ(glue_fake::calls_of("glue_refresh_mcp_registry").size(), 1u);
  EXPECT_EQ(glue_fake::calls_of("glue_sync_registry").size(), 1u);
  // This count and the next are totals that include the loads made while appearing; the searches
  // are compared with a count taken after it.
  EXPECT_EQ(glue_fake::calls_of("glue_get_mcp_registry_categories").size(), 2u);
  EXPECT_EQ(glue_fake::calls_of("glue_get_mcps").size(), 2u);
  EXPECT_EQ(searches(), searchesBefore + 1);
  take_lines();
}

TEST_F(RegistrySearch, TheListStatusSaysHowFarTheLastDownloadGot) {
  struct Case {
    std::optional<std::string> state;
    QString want;
  };
  // The texts cover "1 page" against "2 pages", and a stopped download whose last complete time is
  // older than its last attempt. The third state needs the delimiter j because its error text
  // contains a parenthesis followed by a quote, which would end a plain raw string.
  const std::vector<Case> cases = {
      {std::nullopt, "The registry list has not been downloaded yet."},
      {R"({"last_attempt_at":"2026-12-30T10:00:00+00:00","last_complete_at":"2026-12-30T10:00:00+00:00","pages_read":1,)"
       R"("servers_read":100,"complete":true,"error":null,"deprecated":[],"deleted":[]})",
       "Registry list complete: 100 servers from 1 page, downloaded 2026-12-30 10:00 UTC."},
      {R"({"last_attempt_at":"2026-12-30T11:00:00+00:00","last_complete_at":"2026-12-29T09:00:00+00:00","pages_read":2,)"
       R"j("servers_read":200,"complete":false,"error":"MCP Registry request failed: timed out (page 3, 4 attempts)","deprecated":[],"deleted":[]})j",
       "Registry list incomplete: 200 servers from 2 pages before it stopped (MCP Registry request failed: timed out (page 3, 4 attempts))."
       " Last complete: 2026-12-29 09:00 UTC."},
  };
  for (const Case& c : cases) {
    if (c.state) glue_fake::script("glue_get_mcp_registry_state", answer(*c.state));
    store->loadRegistryMetadata();
    settle();
    EXPECT_EQ(store->registryListStatus(), c.want);
  }
  take_lines();
}

TEST_F(RegistrySearch, DeprecatedEntriesAreMarkedAndDeletedInstallsFlagged) {
  // An installed server is matched to the deleted list by its slug, "io.example/brave", but
  // reported by its name, "Brave Search". "files" is on neither list and stays unflagged.
  glue_fake::script("glue_get_all_integrations",
                    answer(jsonList(std::vector{integration("i1", "Brave Search", "io.example/brave"), integration("i2", "Files", "files")})));
  glue_fake::respond("glue_search_mcp_registry", [](const auto&) {
    return answer(jsonList(std::vector{registryEntry("io.example/old"), registryEntry("io.example/new")}));
  });
  glue_fake::script("glue_get_mcp_registry_state",
                    answer(R"({"last_attempt_at":"t","last_complete_at":"t","pages_read":1,"servers_read":2,"complete":true,"error":null,)"
                           R"("deprecated":["io.example/old"],"deleted":["io.example/brave"]})"));
  store->appear();
  settle();
  const QVariantList cards = store->registryCards();
  ASSERT_EQ(cards.size(), 2);
  EXPECT_TRUE(cards[0].toMap().value("deprecated").toBool());
  EXPECT_FALSE(cards[1].toMap().value("deprecated").toBool());
  EXPECT_EQ(store->removedFromRegistry(), QStringList{"Brave Search"});
  take_lines();
}

}  // namespace
}  // namespace integrations_test
