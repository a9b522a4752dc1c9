// The application as built, used through its own windows: the built-in widgets' views, a move an
// agent makes over MCP, a graph written over MCP. Each step leaves a picture in the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app_session.hpp"
#include "testing/wait.hpp"

namespace app_e2e {
namespace {

// Each built-in widget's two views, by their QML types.
const std::map<std::string, std::pair<std::string, std::string>> kViews = {
    {"timeline", {"TimelineFullView", "TimelineMiniView"}}, {"lifeMap", {"LifeMapView", "LifeMapMiniView"}},
    {"roster", {"RosterFullView", "RosterMiniView"}},       {"actions", {"ActionsFullView", "ActionsMiniView"}},
    {"command", {"CommandFullView", "CommandMiniView"}},
};
const char* const kCorners[] = {"topLeft", "topRight", "bottomLeft", "bottomRight"};

class AppE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto failed = app.start();
    ASSERT_FALSE(failed) << *failed;
  }

  // The widget a corner holds.
  std::string cornerWidget(const std::string& corner) {
    const Json answer = app.request({{"op", "get"}, {"name", "corner_" + corner}, {"property", "widgetId"}});
    return answer.value("value", std::string());
  }
  // Brings a corner's widget to the centre with a click on the corner card's header (its mini
  // view's own buttons lie below).
  bool tapCorner(const std::string& corner) {
    const auto card = app.waitFor(byName("corner_" + corner));
    return card && app.clickAt(card->value("x", 0.0) + 24, card->value("y", 0.0) + 16, card->value("window", 0));
  }
  // The widget whose full view fills the centre ("" while none or two show).
  std::string centreWidget() {
    std::string centre;
    for (const auto& [id, views] : kViews)
      if (!app.find(byType(views.first)).empty()) {
        if (!centre.empty()) return "";
        centre = id;
      }
    return centre;
  }
  // The corner holding a widget ("" for none).
  std::string cornerOf(const std::string& widget) {
    for (const char* corner : kCorners)
      if (cornerWidget(corner) == widget) return corner;
    return "";
  }
  // Brings a corner's widget to the centre and waits until its full view alone is shown there (the
  // views cross-fade; a click meant for the view must not reach the one leaving).
  bool bringToCentre(const std::string& corner) {
    const auto settled = [&](const std::string& id) {
      return testing_support::eventually([&] { return centreWidget() == id; }, 20s);
    };
    if (!testing_support::eventually([&] { return !centreWidget().empty(); }, 20s)) return false;
    const std::string id = cornerWidget(corner);
    if (!kViews.contains(id) || !tapCorner(corner)) return false;
    EXPECT_TRUE(settled(id)) << id << " did not come to the centre; " << centreWidget() << " is there";
    return centreWidget() == id;
  }
  // Waits for the view of that QML type inside a corner card's frame.
  std::optional<Json> miniIn(const std::string& corner, const std::string& type) {
    const auto card = app.waitFor(byName("corner_" + corner));
    if (!card) return std::nullopt;
    Json query = byType(type);
    query["all"] = true;  // an empty mini view (the roster's without seated agents) has no size
    return app.waitFor(query, [&](const Json& items) {
      for (const Json& item : items)
        if (inside(item, *card)) return true;
      return false;
    });
  }
  std::optional<Json> movesDial(const std::string& value) {
    return app.waitFor(byName("movesDial"), [&](const Json& items) { return !items.empty() && items[0]["value"] == value; });
  }

  // The Settings section of that sidebar label (Settings open).
  bool openSettingsSection(const char* label) { return app.click({{"type", "QQuickText"}, {"text", label}}); }
  // A cloud provider's card with a key stored (Settings open); by default the OpenAI-compatible one.
  void storeCompatibleKey(const std::string& provider = "openai-compatible", const std::string& name = "OpenAI-compatible") {
    ASSERT_TRUE(openSettingsSection("Intelligence"));
    ASSERT_TRUE(app.click(byName("cloudTab_" + provider)));
    ASSERT_TRUE(app.waitForText(byName("cardName"), name));
    ASSERT_TRUE(app.click(byName("keyField")));
    ASSERT_TRUE(app.type("local-key"));
    ASSERT_TRUE(app.click(byName("saveButton")));
    ASSERT_TRUE(app.waitFor(byName("changeButton")));
  }
  // The shown provider's base URL: by default the loopback model API's (its card shown).
  void storeCompatibleBaseUrl(const std::string& url = "") {
    ASSERT_TRUE(app.click(byName("cloudEndpointInput")));
    ASSERT_TRUE(app.key("Ctrl+A"));
    ASSERT_TRUE(app.type(url.empty() ? app.modelApi().base_url() + "/v1" : url));
    ASSERT_TRUE(app.click(byName("saveCloudEndpoint")));
    ASSERT_TRUE(app.waitForText(byName("cloudEndpointHint"), "Requests and key tests go to this address."));
  }
  // An agent on that provider, made in the roster's form (Settings closed).
  void makeCompatibleAgent(const std::string& name, const std::string& colour) {
    const std::string rosterCorner = cornerOf("roster");
    ASSERT_FALSE(rosterCorner.empty());
    ASSERT_TRUE(bringToCentre(rosterCorner));
    ASSERT_TRUE(app.click(byType("AddAgentCard")));
    ASSERT_TRUE(app.click(byName("nameField")));
    ASSERT_TRUE(app.type(name));
    ASSERT_TRUE(app.click(byName("avatarButton")));
    ASSERT_TRUE(app.chooseInDialog("avatar.png"));
    ASSERT_TRUE(app.click({{"type", "Button"}, {"text", "Open"}}));
    ASSERT_TRUE(app.click(byName("colorWell")));
    ASSERT_TRUE(app.waitFor(byType("TextField"), [](const Json& items) {
      for (const Json& item : items)
        if (item.value("text", "").starts_with("#")) return true;
      return false;
    }));
    for (const Json& item : app.find(byType("TextField"))) {
      if (item.value("text", "").starts_with("#")) {
        ASSERT_TRUE(app.clickOn(item));
      }
    }
    ASSERT_TRUE(app.key("Ctrl+A"));
    ASSERT_TRUE(app.type(colour));
    ASSERT_TRUE(app.key("Return"));
    ASSERT_TRUE(app.click({{"type", "Button"}, {"text", "OK"}}));
    ASSERT_TRUE(app.click(byName("chip_openai-compatible")));
    ASSERT_TRUE(app.click(byName("modelField")));
    ASSERT_TRUE(app.type("fake-model"));
    app.shot("agent_on_the_compatible_server");
    // The form's own save button (the closed drawer's key card keeps one of that name above the window).
    const auto formSave = [&]() -> std::optional<Json> {
      for (const Json& item : app.find(byName("saveButton")))
        if (item.value("y", -1.0) >= 0) return item;
      return std::nullopt;
    };
    ASSERT_TRUE(formSave());
    ASSERT_TRUE(app.clickOn(*formSave()));
    ASSERT_TRUE(testing_support::eventually([&] { return !formSave(); }, 20s)) << "the form stayed open";
    EXPECT_TRUE(app.waitForText(byName("name"), name));
    const auto [status, agents] = app.cli("GET", "/agents/");
    ASSERT_EQ(status, 200) << agents.dump();
    bool found = false;
    for (const Json& agent : agents["data"])
      if (agent["name"] == name) {
        found = true;
        EXPECT_EQ(agent["provider_id"], "openai-compatible");
        EXPECT_EQ(agent["backend_model"], "fake-model");
      }
    EXPECT_TRUE(found) << agents.dump();
    app.shot("agent_made");
  }
  // Seats the agent by a drag onto the first slot, then in the party's participant seat.
  void seatInTheParty(const std::string& name) {
    ASSERT_TRUE(app.drag({{"name", "name"}, {"text", name}}, byName("slot1")));
    ASSERT_TRUE(testing_support::eventually([&] {
      const auto [code, one] = app.cli("GET", "/agents/");
      for (const Json& agent : one["data"])
        if (agent["name"] == name) return agent["party_slot"] == 1;
      return false;
    }, 20s)) << "the drag did not seat the agent";
    app.shot("agent_seated");
    // The console's first message opens the party; the agent takes the participant's seat from the
    // party's picker.
    std::string id;
    const Json listed = app.cli("GET", "/agents/").second;
    for (const Json& agent : listed["data"])
      if (agent["name"] == name) id = agent["id"];
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(sendFromConsole("Hello, party"));
    ASSERT_TRUE(app.waitFor({{"name", "label"}, {"text", "Add agent"}}, [](const Json& items) { return items.size() >= 2; }))
        << "the party did not open";
    app.shot("party_opened");
    // The participant's tile opens the picker; the agent's row seats it.
    ASSERT_TRUE(app.seatFromPicker(id, name)) << "the party shows no seat of the agent";
    app.shot("agent_in_the_party");
  }
  bool sendFromConsole(const std::string& text) { return app.sendFromConsole(text); }

  AppSession app;
};

TEST_F(AppE2E, EveryBuiltInWidgetShowsItsFullViewInTheCentreAndItsMiniViewInACorner) {
  std::map<std::string, std::string> corners;
  for (const char* corner : kCorners) corners[corner] = cornerWidget(corner);
  std::string centre = "timeline";
  ASSERT_TRUE(app.waitFor(byType(kViews.at(centre).first)));
  for (const auto& [corner, id] : corners) {
    ASSERT_TRUE(kViews.contains(id)) << corner << " holds \"" << id << "\"";
    EXPECT_TRUE(miniIn(corner, kViews.at(id).second)) << id << " in " << corner;
  }
  app.shot("cockpit");

  // Each corner's widget in turn comes to the centre; the one it replaces takes its corner.
  for (const char* corner : kCorners) {
    const std::string id = cornerWidget(corner);
    SCOPED_TRACE(id);
    ASSERT_TRUE(bringToCentre(corner)) << app.log();
    EXPECT_EQ(centreWidget(), id);
    EXPECT_EQ(cornerWidget(corner), centre);
    EXPECT_TRUE(miniIn(corner, kViews.at(centre).second)) << centre << " in " << corner;
    app.shot(id + "_in_the_centre");
    centre = id;
  }
}

TEST_F(AppE2E, TheCommandWidgetOpensWidgetsAndResetsTheLayout) {
  std::map<std::string, std::string> defaults;
  for (const char* corner : kCorners) defaults[corner] = cornerWidget(corner);
  const auto layoutIsDefault = [&] {
    for (const auto& [corner, id] : defaults)
      if (cornerWidget(corner) != id) return false;
    return centreWidget() == "timeline";
  };
  ASSERT_TRUE(app.waitFor(byType("TimelineFullView")));
  ASSERT_TRUE(layoutIsDefault());

  // Its card "Home" brings the LifeMap to the centre.
  ASSERT_TRUE(bringToCentre(cornerOf("command")));
  app.shot("command");
  ASSERT_TRUE(app.click(byName("card_Home")));
  ASSERT_TRUE(testing_support::eventually([&] { return centreWidget() == "lifeMap"; }, 20s));
  ASSERT_FALSE(layoutIsDefault());
  app.shot("home_from_the_command");

  // Its card "Reset HUD" asks first, then puts every widget back in its place.
  ASSERT_TRUE(bringToCentre(cornerOf("command")));
  ASSERT_TRUE(app.click(byName("card_Reset HUD")));
  ASSERT_TRUE(app.waitFor(byName("resetAlert")));
  app.shot("reset_asked");
  ASSERT_TRUE(app.click(byName("resetAlertReset")));
  EXPECT_TRUE(testing_support::eventually(layoutIsDefault, 20s)) << "the layout was not reset";
  app.shot("layout_reset");
}

TEST_F(AppE2E, AMoveMadeOverMcpIsCountedShownAnsweredAndItsCallbackRuns) {
  ASSERT_TRUE(app.waitFor(byType("TimelineFullView")));
  ASSERT_TRUE(movesDial("0"));
  // The timeline's corner picture before the move: the timeline leaves the centre and comes back.
  const std::string timelineCorner = cornerOf("roster");
  ASSERT_FALSE(timelineCorner.empty());
  ASSERT_TRUE(bringToCentre(timelineCorner));
  const auto before = miniIn(timelineCorner, "TimelineMiniView");
  ASSERT_TRUE(before);
  const Json pictureBefore = app.request({{"op", "get"}, {"type", "TimelineMiniView"}, {"property", "snapshot"}})["value"];
  ASSERT_TRUE(bringToCentre(timelineCorner));
  app.shot("before_the_move");

  app.callbackHost().answer("/pick", {200, R"({"done":true})"});
  const Json blocks = Json::array(
      {{{"type", "choice"}, {"id", "colour"}, {"question", "Which colour?"}, {"options", {"red", "blue"}},
        {"on_response", {{"mode", "immediate"},
                         {"callback", {{"type", "http"}, {"url", app.callbackHost().base_url() + "/pick"},
                                       {"method", "POST"}, {"body_template", "{value}"}}}}}},
       {{"type", "freeform"}, {"id", "why"}, {"question", "Why now?"}, {"placeholder", "A reason"}}});
  const Json made = app.callTool("kivo_create_move", {{"id", "move-banner"}, {"title", "Pick a colour"},
                                                      {"lede", "For the banner"}, {"context", "The launch page"},
                                                      {"blocks", blocks.dump()}});
  ASSERT_FALSE(made.value("isError", false)) << made.dump();

  // Counted and shown at once, without a relaunch.
  ASSERT_TRUE(movesDial("1"));
  const auto card = app.waitForText(byName("title"), "Pick a colour");
  ASSERT_TRUE(card);
  app.shot("move_arrived");
  // The timeline's picture was taken again with the move on it (half a second after the change).
  std::this_thread::sleep_for(1500ms);

  // Opened from its timeline card, answered in its own card: the choice runs the callback.
  ASSERT_TRUE(app.clickOn(*card));
  ASSERT_TRUE(app.waitFor(byName("makeItSoButton")));
  app.shot("move_card");
  // Escape closes the move's overlay; its timeline card opens it again (clicked again while the
  // closing overlay still takes a click that comes at once).
  ASSERT_TRUE(app.key("Escape"));
  ASSERT_TRUE(app.waitFor(byName("makeItSoButton"), [](const Json& items) { return items.empty(); }))
      << "Escape left the move open";
  app.shot("move_closed_by_escape");
  bool reopened = false;
  for (int attempt = 0; attempt < 3 && !reopened; ++attempt) {
    const auto again = app.waitForText(byName("title"), "Pick a colour");
    ASSERT_TRUE(again && app.clickOn(*again));
    reopened = testing_support::eventually([&] { return !app.find(byName("makeItSoButton")).empty(); }, 5s);
  }
  ASSERT_TRUE(reopened) << "the move did not open again";
  // A click in the "Why now?" box, on its empty second line rather than on the text's, gives the
  // field the keyboard: what is typed next lands there, not in the universal input.
  const auto whyBox = app.waitFor(byName("fieldBox"));
  ASSERT_TRUE(whyBox && app.clickOn(*whyBox));
  ASSERT_TRUE(app.type("Because the page goes live"));
  EXPECT_TRUE(app.waitForText(byName("field"), "Because the page goes live")) << "the typing missed the move's field";
  EXPECT_EQ(app.request({{"op", "get"}, {"name", "input"}, {"property", "text"}})["value"], "");
  app.shot("move_field_typed");
  ASSERT_TRUE(app.click(byName("option1")));
  ASSERT_TRUE(testing_support::eventually([&] { return app.callbackHost().requests_to("/pick").size() == 1u; }, 20s))
      << "the choice's callback never reached its host";
  EXPECT_TRUE(app.waitFor({{"type", "QQuickText"}, {"text", "HTTP POST 200"}})) << "the card shows no outcome";
  app.shot("move_choice_made");
  ASSERT_TRUE(app.click(byName("makeItSoButton")));
  ASSERT_TRUE(movesDial("0"));
  const Json answered = app.callTool("kivo_get_move", {{"id", "move-banner"}});
  EXPECT_EQ(answered["structuredContent"]["move"]["status"], "made") << answered.dump();
  const Json response = Json::parse(answered["structuredContent"]["move"].value("response", std::string("{}")), nullptr, false);
  EXPECT_EQ(response.value("why", std::string()), "Because the page goes live") << answered.dump();
  app.shot("move_answered");

  // The corner picture now holds the timeline as the move left it.
  ASSERT_TRUE(bringToCentre(timelineCorner));
  ASSERT_TRUE(miniIn(timelineCorner, "TimelineMiniView"));
  const Json pictureAfter = app.request({{"op", "get"}, {"type", "TimelineMiniView"}, {"property", "snapshot"}})["value"];
  EXPECT_EQ(pictureAfter.value("width", 0), 560);
  EXPECT_NE(pictureAfter.value("key", std::string()), pictureBefore.value("key", std::string()));
  app.shot("timeline_picture_after_the_move");
}

TEST_F(AppE2E, AGraphWrittenOverMcpShowsInTheTimelineAndTheLifeMapWhoseNodesOpenTheirDetail) {
  ASSERT_TRUE(app.waitFor(byType("TimelineFullView")));
  // Twenty nodes: a category, four actions under it, three events under each action, and three
  // nodes of other kinds; and two entries about them, which the timeline shows.
  std::vector<std::pair<std::string, Json>> calls;
  const auto node = [&](const char* type, const std::string& id, const std::string& name, Json extra = Json::object()) {
    extra["id"] = id;
    extra["name"] = name;
    calls.push_back({"kivo_create", {{"entity_type", type}, {"data", extra}}});
  };
  const auto edge = [&](const std::string& from, const std::string& to) {
    calls.push_back({"kivo_add_edge", {{"from_id", from}, {"to_id", to}, {"edge_type", "has"}}});
  };
  node("category", "cat-home", "Home");
  for (int a = 0; a < 4; ++a) {
    const std::string action = "act-" + std::to_string(a);
    node("action", action, "Action " + std::to_string(a), {{"phase", 0}});
    edge("cat-home", action);
    for (int e = 0; e < 3; ++e) {
      const std::string event = "ev-" + std::to_string(a) + "-" + std::to_string(e);
      node("event", event, "Event " + std::to_string(a) + "." + std::to_string(e));
      edge(action, event);
    }
  }
  node("concept", "con-idea", "Idea");
  node("entity", "ent-alice", "Alice");
  node("condition", "cond-sunny", "Sunny");
  for (const auto& [title, about] : {std::pair{"Kickoff notes", "act-0"}, std::pair{"Moved in", "cat-home"}})
    calls.push_back({"kivo_create", {{"entity_type", "entry"},
                                     {"data", {{"entry_type", "note"}, {"title", title}, {"content", "Written by an agent"},
                                               {"about", {about}}, {"author", "agent"}}}}});
  for (const auto& [tool, arguments] : calls) {
    const Json r = app.callTool(tool, arguments);
    ASSERT_FALSE(r.value("isError", false)) << tool << " " << arguments.dump() << ": " << r.dump();
  }

  // The timeline shows the entries and the Actions corner the actions, at once.
  EXPECT_TRUE(app.waitForText(byName("title"), "Kickoff notes"));
  EXPECT_TRUE(app.waitForText(byName("title"), "Moved in"));
  EXPECT_TRUE(app.waitForText(byName("name"), "Action 3"));
  app.shot("graph_in_the_timeline");

  // An entry's card opens the entry; the node it is about opens the LifeMap focused on that node.
  const auto entry = app.waitForText(byName("title"), "Moved in");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(app.clickOn(*entry));
  const auto about = app.waitFor({{"type", "QQuickText"}, {"text", "Home"}});
  ASSERT_TRUE(about);
  app.shot("entry_opened");
  ASSERT_TRUE(app.clickOn(*about));
  ASSERT_TRUE(app.waitFor(byType("LifeMapView")));
  ASSERT_TRUE(app.waitFor(byType("TimelineFullView"), [](const Json& items) { return items.empty(); }));
  const auto breadcrumb = app.waitFor(byName("breadcrumb"));
  ASSERT_TRUE(breadcrumb);
  EXPECT_TRUE(app.waitFor({{"type", "QQuickText"}, {"text", "Home"}}, [&](const Json& items) {
    for (const Json& item : items)
      if (inside(item, *breadcrumb)) return true;
    return false;
  })) << "the LifeMap's breadcrumb does not name the node";
  app.shot("lifemap_focused_on_the_node");

  // The LifeMap draws the graph; a click on a node opens its detail card. The test looks for a
  // node as a person does: it clicks from the middle of the map outwards, away from the corner
  // cards, until a card opens.
  const auto canvas = app.waitFor(byName("lifeMapCanvas"));
  ASSERT_TRUE(canvas);
  // The map takes clicks only once its renderer is made, on a worker that reads the whole graph.
  EXPECT_TRUE(testing_support::eventually([&] {
    return app.request({{"op", "get"}, {"name", "lifeMapCanvas"}, {"property", "rendererReady"}}).value("value", false);
  }, 20s)) << "the LifeMap's renderer was not made";
  std::this_thread::sleep_for(2s);  // the camera eases onto the graph
  app.shot("lifemap");
  const double cx = (*canvas)["x"].get<double>() + (*canvas)["width"].get<double>() / 2;
  const double cy = (*canvas)["y"].get<double>() + (*canvas)["height"].get<double>() / 2;
  const double reachX = (*canvas)["width"].get<double>() / 2 - 260, reachY = (*canvas)["height"].get<double>() / 2 - 80;
  std::optional<Json> card;
  for (int ring = 0; ring <= 12 && !card; ++ring) {
    const double r = ring * 30.0;
    const int points = ring == 0 ? 1 : ring * 8;
    for (int i = 0; i < points && !card; ++i) {
      const double x = cx + r * std::cos(2 * M_PI * i / points), y = cy + r * std::sin(2 * M_PI * i / points);
      if (std::abs(x - cx) > reachX || std::abs(y - cy) > reachY) continue;
      app.clickAt(x, y, (*canvas)["window"]);
      for (int wait = 0; wait < 5 && !card; ++wait) {
        std::this_thread::sleep_for(60ms);
        if (const Json shown = app.find(byName("detailCard")); !shown.empty()) card = shown[0];
      }
    }
  }
  ASSERT_TRUE(card) << "no click on the map opened a node's card";
  // The card names one of the nodes written above.
  const std::set<std::string> names = [&] {
    std::set<std::string> out;
    for (const auto& [tool, arguments] : calls)
      if (tool == "kivo_create" && arguments["entity_type"] != "entry") out.insert(arguments["data"]["name"]);
    return out;
  }();
  bool named = false;
  for (const Json& text : app.find(byType("QQuickText")))
    if (names.contains(text.value("text", "")) && inside(text, *card)) named = true;
  EXPECT_TRUE(named) << "the card at " << card->dump() << " names none of the nodes";
  app.shot("lifemap_node_detail");
}

TEST_F(AppE2E, AnAgentMadeInTheRosterFormOrByTheCommandLineShowsInTheRoster) {
  const std::string rosterCorner = cornerOf("roster");
  ASSERT_FALSE(rosterCorner.empty());
  ASSERT_TRUE(bringToCentre(rosterCorner));
  app.shot("roster");

  // The form: a name, a picture from the file dialog, a model and a colour from the colour dialog.
  ASSERT_TRUE(app.click(byType("AddAgentCard")));
  ASSERT_TRUE(app.click(byName("nameField")));
  ASSERT_TRUE(app.type("Scout"));
  // Tab walks the form in order: the avatar, the tinting switch, then the model id.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(app.key("Tab"));
  ASSERT_TRUE(app.type("claude-sonnet-4"));
  EXPECT_TRUE(app.waitForText(byName("modelField"), "claude-sonnet-4")) << "three Tabs from the name did not reach the model id";
  ASSERT_TRUE(app.click(byName("avatarButton")));
  ASSERT_TRUE(app.chooseInDialog("avatar.png"));  // the home folder's one picture
  ASSERT_TRUE(app.click({{"type", "Button"}, {"text", "Open"}}));
  ASSERT_TRUE(app.click(byName("colorWell")));
  const auto hex = app.waitFor(byType("TextField"), [](const Json& items) {
    for (const Json& item : items)
      if (item.value("text", "").starts_with("#")) return true;
    return false;
  });
  ASSERT_TRUE(hex);
  for (const Json& item : app.find(byType("TextField"))) {
    if (item.value("text", "").starts_with("#")) {
      ASSERT_TRUE(app.clickOn(item));
    }
  }
  ASSERT_TRUE(app.key("Ctrl+A"));
  ASSERT_TRUE(app.type("#3366cc"));
  ASSERT_TRUE(app.key("Return"));
  ASSERT_TRUE(app.click({{"type", "Button"}, {"text", "OK"}}));
  app.shot("agent_form_filled");
  ASSERT_TRUE(app.waitFor(byName("saveButton"), [](const Json& items) { return !items.empty(); }));
  ASSERT_TRUE(app.click(byName("saveButton")));
  ASSERT_TRUE(app.waitFor(byName("saveButton"), [](const Json& items) { return items.empty(); })) << "the form stayed open";
  EXPECT_TRUE(app.waitForText(byName("name"), "Scout"));
  const auto [status, agents] = app.cli("GET", "/agents/");
  EXPECT_EQ(status, 200) << agents.dump();
  EXPECT_NE(agents.dump().find("\"Scout\""), std::string::npos) << agents.dump();
  app.shot("agent_made_in_the_form");

  // Its detail's Edit opens the same form holding the agent; a new name saved there is the agent's.
  ASSERT_TRUE(app.click({{"name", "name"}, {"text", "Scout"}}));
  ASSERT_TRUE(app.click(byName("editButton")));
  EXPECT_TRUE(app.waitForText(byName("title"), "Edit Agent"));
  ASSERT_TRUE(app.waitForText(byName("nameField"), "Scout")) << "the edit form does not hold the agent";
  EXPECT_TRUE(app.waitForText(byName("modelField"), "claude-sonnet-4"));
  app.shot("agent_edit_form");
  ASSERT_TRUE(app.click(byName("nameField")));
  ASSERT_TRUE(app.key("End"));
  ASSERT_TRUE(app.type(" Two"));
  ASSERT_TRUE(app.click(byName("saveButton")));
  // Saved, the agent's detail comes back under its new name, and so does its card once it closes.
  EXPECT_TRUE(app.waitFor({{"type", "QQuickText"}, {"text", "Scout Two"}}));
  ASSERT_TRUE(app.key("Escape"));
  EXPECT_TRUE(app.waitForText(byName("name"), "Scout Two"));
  EXPECT_NE(app.cli("GET", "/agents/").second.dump().find("\"Scout Two\""), std::string::npos);

  // One made by the command line while the application runs joins the roster without a relaunch.
  const auto [made, body] = app.cli("POST", "/agents/", {{"name", "Courier"}});
  ASSERT_EQ(made, 200) << body.dump();
  EXPECT_TRUE(app.waitForText(byName("name"), "Courier"));
  app.shot("agent_made_by_the_command_line");
}

// An agent of the shipped catalog whose picture never arrived (no maker's backend here): its Edit
// opens with the placeholder standing in for the picture, nothing is "Required", and a change is
// saved.
TEST_F(AppE2E, AShippedCatalogAgentWithoutItsPictureIsEditedAndSaved) {
  const std::string rosterCorner = cornerOf("roster");
  ASSERT_FALSE(rosterCorner.empty());
  ASSERT_TRUE(bringToCentre(rosterCorner));
  ASSERT_TRUE(app.click({{"name", "name"}, {"text", "Claude"}}));
  ASSERT_TRUE(app.click(byName("editButton")));
  ASSERT_TRUE(app.waitForText(byName("nameField"), "Claude")) << "the edit form does not hold the agent";
  ASSERT_TRUE(app.click(byName("nameField")));
  ASSERT_TRUE(app.key("End"));
  ASSERT_TRUE(app.type(" Edited"));
  app.shot("catalog_agent_edit_form");
  for (const Json& t : app.find(byType("QQuickText")))
    EXPECT_FALSE(t.value("text", "").starts_with("Required:")) << t.value("text", "");
  ASSERT_TRUE(app.click(byName("saveButton")));
  EXPECT_TRUE(app.waitFor({{"type", "QQuickText"}, {"text", "Claude Edited"}}));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return app.cli("GET", "/agents/").second.dump().find("\"Claude Edited\"") != std::string::npos; }, 10s))
      << app.cli("GET", "/agents/").second.dump();
  app.shot("catalog_agent_saved");
}

// The party as a person meets it: a message to a party with nobody seated says that no one will
// answer; an agent seated from the gallery's picker shows in the seat area with the session's
// format; its failed turn shows in the conversation with the core's reason; and Escape closes,
// topmost first, the picker, the party drawer (from the universal input too) and Settings.
TEST_F(AppE2E, ThePartyShowsSeatsFormatAndAFailedTurnAndEscapeClosesEachSurface) {
  const auto [made, body] = app.cli("POST", "/agents/", {{"name", "Ada"}});
  ASSERT_EQ(made, 200) << body.dump();
  const auto drawerOpen = [&](const std::string& drawer) {
    return app.request({{"op", "get"}, {"name", drawer}, {"property", "expanded"}}).value("value", false);
  };
  // The roster knows the new agent (the party's picker offers the roster's agents).
  ASSERT_TRUE(bringToCentre(cornerOf("roster")));
  ASSERT_TRUE(app.waitForText(byName("name"), "Ada"));
  ASSERT_TRUE(app.key("Space"));
  ASSERT_TRUE(testing_support::eventually([&] { return drawerOpen("partyDrawer"); }, 20s));

  // The participants' column of the seat area and its add tile, once the drawer has come to rest.
  std::optional<Json> gallery;
  // At rest: two looks in a row find the tile at the same place (a click on a sliding drawer misses).
  const auto addTile = [&]() -> std::optional<Json> {
    std::optional<Json> tile, before;
    testing_support::eventually([&] {
      before = std::exchange(tile, std::nullopt);
      const Json galleries = app.find(byName("gallery_participant"));
      if (galleries.empty()) return false;
      gallery = galleries[0];
      for (const Json& t : app.find(byType("AddAgentTile")))
        if (inside(t, *gallery)) tile = t;
      return tile && before && (*tile)["x"] == (*before)["x"] && (*tile)["y"] == (*before)["y"];
    }, 20s);
    return tile;
  };
  const Json ada = byName("agentRow_" + body["data"].value("id", std::string()));
  const auto conversationSays = [&](const std::vector<std::string>& parts) {
    return app.waitFor(byName("messageText"), [&](const Json& items) {
      for (const Json& item : items) {
        const std::string text = item.value("text", "");
        if (std::ranges::all_of(parts, [&](const std::string& p) { return text.find(p) != std::string::npos; })) return true;
      }
      return false;
    }).has_value();
  };
  // Nobody seated yet: the message is kept, and the conversation says why no answer comes.
  ASSERT_TRUE(app.click(byName("input")));
  ASSERT_TRUE(app.type("anyone there?"));
  ASSERT_TRUE(app.key("Return"));
  EXPECT_TRUE(conversationSays({"Nobody is seated in this party, so no one will answer."}));
  app.shot("party_nobody_seated");
  // The picker closes on Escape and leaves the drawer open.
  auto tile = addTile();
  ASSERT_TRUE(tile && app.clickOn(*tile));
  ASSERT_TRUE(app.waitFor(byType("AgentPickerPopover")));
  app.shot("agent_picker");
  ASSERT_TRUE(app.key("Escape"));
  ASSERT_TRUE(app.waitFor(byType("AgentPickerPopover"), [](const Json& items) { return items.empty(); }));
  EXPECT_TRUE(drawerOpen("partyDrawer"));
  // Seated from the picker: the seat shows in the header and the format menu in the toolbar. The closed picker's exit
  // transition still holds its overlay for a moment and takes a click that comes at once, so the
  // tile is clicked again until the picker opens.
  bool picker = false;
  for (int attempt = 0; attempt < 3 && !picker; ++attempt) {
    tile = addTile();
    ASSERT_TRUE(tile && app.clickOn(*tile));
    picker = testing_support::eventually([&] { return !app.find(byType("AgentPickerPopover")).empty(); }, 5s);
  }
  ASSERT_TRUE(picker) << "the agent picker did not open";
  ASSERT_TRUE(app.click(ada));
  EXPECT_TRUE(app.waitFor(byName("name"), [&](const Json& items) {
    const Json galleries = app.find(byName("gallery_participant"));  // where it is now
    for (const Json& item : items)
      if (item.value("text", "") == "Ada" && !galleries.empty() && inside(item, galleries[0])) return true;
    return false;
  })) << "no seat for Ada in the seat area";
  EXPECT_TRUE(app.waitForText(byName("formatLabel"), "Format"));
  app.shot("party_seated");

  // Ada has no model: her turn fails, and the conversation says so under her name.
  ASSERT_TRUE(app.click(byName("input")));
  ASSERT_TRUE(app.type("hello Ada"));
  ASSERT_TRUE(app.key("Return"));
  EXPECT_TRUE(conversationSays({"Could not answer: Agent", "has no model configured"})) << app.log();
  app.shot("party_failed_turn");

  // Escape with the universal input focused closes the party drawer.
  ASSERT_TRUE(app.key("Escape"));
  EXPECT_TRUE(testing_support::eventually([&] { return !drawerOpen("partyDrawer"); }, 20s));
  // Settings opens from its tab and closes on Escape.
  ASSERT_TRUE(app.click(byName("atticTab")));
  ASSERT_TRUE(testing_support::eventually([&] { return drawerOpen("atticDrawer"); }, 20s));
  app.shot("settings_open");
  ASSERT_TRUE(app.key("Escape"));
  EXPECT_TRUE(testing_support::eventually([&] { return !drawerOpen("atticDrawer"); }, 20s));
  app.shot("surfaces_closed");
}

// A fresh data root without any backend: the shipped catalog stands in.
TEST_F(AppE2E, AFreshDataRootHasTheShippedCatalogAndAnAgentOnAnOpenAICompatibleServerIsReachedThere) {
  // The settings drawer's sections, by the sidebar's labels.
  const auto section = [&](const char* label) { return openSettingsSection(label); };
  ASSERT_TRUE(app.click(byName("atticTab")));
  ASSERT_TRUE(app.waitFor(byName("atticHeader")));

  // Intelligence: the catalog's cloud providers and the local engine, with no backend anywhere.
  ASSERT_TRUE(section("Intelligence"));
  for (const char* provider : {"openai", "anthropic", "google", "xai", "openai-compatible"})
    EXPECT_TRUE(app.waitFor(byName(std::string("cloudTab_") + provider))) << provider << "\n" << app.log();
  EXPECT_TRUE(app.waitFor(byName("engineTab_ambrel")));
  app.shot("compute_catalog");

  // Harness: the five programs.
  ASSERT_TRUE(section("Harness"));
  for (const char* program : {"Claude Code", "Codex", "OpenCode", "OpenClaw", "ZeroClaw"})
    EXPECT_TRUE(app.waitFor({{"type", "QQuickText"}, {"text", program}})) << program;
  EXPECT_TRUE(app.find(byName("noHarnesses")).empty());
  app.shot("harness_programs");

  // Party: the default format.
  ASSERT_TRUE(section("Party"));
  EXPECT_TRUE(app.waitFor(byName("formatPicker")));
  EXPECT_TRUE(testing_support::eventually(
      [&] { return app.request({{"op", "get"}, {"name", "formatPicker"}, {"property", "displayText"}})["value"] == "Forum"; }, 20s));
  app.shot("party_default_format");

  // The OpenAI-compatible provider: a key, and the base URL of the loopback model API.
  ASSERT_NO_FATAL_FAILURE(storeCompatibleKey());
  // A malformed address is refused with its reason and nothing is stored.
  ASSERT_TRUE(app.click(byName("cloudEndpointInput")));
  ASSERT_TRUE(app.type("http://127.0.0.1:99999/v1"));
  ASSERT_TRUE(app.click(byName("saveCloudEndpoint")));
  EXPECT_TRUE(app.waitFor(byName("statusMessage"), [](const Json& items) {
    return !items.empty() && items[0].value("text", "").find("its port is not a number from 1 to 65535") != std::string::npos;
  }));
  app.shot("base_url_refused");
  ASSERT_NO_FATAL_FAILURE(storeCompatibleBaseUrl());
  // The key test is a direct request to the provider: it goes to that address with that key.
  ASSERT_TRUE(app.click(byName("testButton")));
  ASSERT_TRUE(testing_support::eventually([&] { return !app.modelApi().bodies("/v1/models").empty(); }, 20s)) << app.log();
  EXPECT_EQ(app.modelApi().bodies("/v1/models").front(), "Bearer local-key");
  app.shot("base_url_stored_and_tested");
  ASSERT_TRUE(app.click(byName("atticTab")));

  // An agent on that provider, made in the roster's form.
  ASSERT_NO_FATAL_FAILURE(makeCompatibleAgent("Relay", "#22aa88"));

  // Seated by a drag onto the first slot, sent a message from the console: its reply arrives from
  // the server at the stored base URL and shows in the party's feed.
  // A participant's words reach the shared feed through its share tool; then it ends its turn.
  const std::string reply = "Relay here, answering from the compatible server.";
  app.modelApi().push({.tool_name = "share_to_party", .tool_input_json = Json{{"content", reply}}.dump()});
  app.modelApi().set_default_text("Shared.");
  ASSERT_NO_FATAL_FAILURE(seatInTheParty("Relay"));
  ASSERT_TRUE(sendFromConsole("Hello, Relay"));
  ASSERT_TRUE(testing_support::eventually([&] { return !app.modelApi().bodies("/v1/chat/completions").empty(); }, 30s))
      << "no turn reached the server\n" << app.log();
  const std::string sent = app.modelApi().bodies("/v1/chat/completions").front();
  EXPECT_NE(sent.find("\"model\":\"fake-model\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("Hello, Relay"), std::string::npos) << sent;
  // The feed's third message is the agent's.
  const auto shown = [&] {
    const Json items = app.find(byName("messageText"));
    for (size_t i = 0; i < items.size(); ++i)
      if (app.request({{"op", "get"}, {"name", "messageText"}, {"index", i}, {"property", "markdown"}})["value"] == reply) return true;
    return false;
  };
  EXPECT_TRUE(testing_support::eventually(shown, 30s)) << "the reply is not shown\n" << app.log();
  app.shot("reply_arrived");
}

// A first launch on a fresh home and data root, the maker's backend unreachable: the local engine
// cannot be fetched, and nothing but the main window opens for it; the local engine section and the
// engine's row in Intelligence say why.
TEST_F(AppE2E, AFirstLaunchWithoutTheBackendOpensNoAlertAndTheLocalEngineSectionsShowWhy) {
  const auto launched = std::chrono::steady_clock::now();
  // The launch's attempt is over once the log tells its failure.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return app.log().find("Kivo could not download its local engine") != std::string::npos; }, 30s))
      << app.log();
  const auto shownWindows = [&] { return app.request({{"op", "shown"}})["windows"]; };
  // For 30 s after the main window showed, it alone is on screen.
  do {
    const Json windows = shownWindows();
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    std::this_thread::sleep_for(500ms);
  } while (std::chrono::steady_clock::now() - launched < 30s);
  app.shot("first_launch_cockpit");

  // The local engine section: not installed, and why.
  ASSERT_TRUE(app.click(byName("atticTab")));
  ASSERT_TRUE(app.waitFor(byName("atticHeader")));
  ASSERT_TRUE(openSettingsSection("Ambrel"));
  const auto failure = app.waitFor(byName("launchFailure"), [](const Json& items) {
    return !items.empty() && items[0].value("text", "").starts_with("Not installed. Kivo could not download its local engine: ");
  });
  ASSERT_TRUE(failure) << app.log();
  EXPECT_NE(failure->value("text", "").find("connect"), std::string::npos) << failure->dump();
  // The release list failed on the same server: the reason shows once, until the user refreshes.
  Json listFailure = byName("loadError");
  listFailure["all"] = true;
  const auto hidden = app.waitFor(listFailure, [](const Json& items) {
    return !items.empty() && !items[0].value("text", "").empty();
  });
  ASSERT_TRUE(hidden) << app.log();
  EXPECT_FALSE(hidden->value("visible", true)) << hidden->dump();
  ASSERT_TRUE(app.click(byName("refreshButton")));
  EXPECT_TRUE(app.waitFor(byName("loadError"))) << "a refresh the user asked for tells its outcome";
  // ... in place of the launch's failure, and the picker says there is nothing to pick.
  Json launchRow = byName("launchFailure");
  launchRow["all"] = true;
  EXPECT_TRUE(app.waitFor(launchRow, [](const Json& items) { return !items.empty() && !items[0].value("visible", true); }))
      << "the reason shows twice";
  EXPECT_TRUE(testing_support::eventually([&] {
    return app.request({{"op", "get"}, {"name", "versionPicker"}, {"property", "displayText"}})["value"] == "Unavailable";
  }, 30s)) << "the picker still says it loads";
  // The picture once the Attic has slid all the way in.
  EXPECT_TRUE(app.waitFor(byName("atticHeader"), [](const Json& items) { return !items.empty() && items[0].value("y", -1.0) >= 0.0; }));
  app.shot("local_engine_section");
  // Its row in Intelligence says it too.
  ASSERT_TRUE(openSettingsSection("Intelligence"));
  ASSERT_TRUE(app.click(byName("engineTab_ambrel")));
  EXPECT_TRUE(app.waitFor(byName("engineLaunchFailure"), [](const Json& items) {
    return !items.empty() && items[0].value("text", "").starts_with("Kivo could not download its local engine: ");
  }));
  app.shot("intelligence_engine_row");
  EXPECT_EQ(shownWindows().size(), 1u) << shownWindows().dump();
}

// The file dialogs open in the home folder, not in the folder the application was started from;
// the prompt import takes a folder and brings in its text files.
TEST_F(AppE2E, TheDialogsOpenAtHomeAndAFolderOfPromptsIsImported) {
  // A folder of prompts in the home folder: two at two depths, one hidden.
  const auto prompts = app.home() / "team-prompts";
  std::filesystem::create_directories(prompts / "sub");
  std::ofstream(prompts / "review.md") << "---\nname: Review\n---\nRead the diff.\n";
  std::ofstream(prompts / "sub" / "plan.txt") << "Plan the week.\n";
  std::ofstream(prompts / ".draft.md") << "not yet\n";

  // The avatar's dialog lists the home folder.
  ASSERT_TRUE(bringToCentre(cornerOf("roster")));
  ASSERT_TRUE(app.click(byType("AddAgentCard")));
  ASSERT_TRUE(app.click(byName("avatarButton")));
  ASSERT_TRUE(testing_support::eventually([&] {
    const auto names = app.dialogEntries();
    return std::ranges::find(names, "avatar.png") != names.end();
  }, 20s)) << "the avatar dialog does not show the home folder";
  const auto listed = app.dialogEntries();
  EXPECT_EQ(std::ranges::find(listed, "elsewhere.png"), listed.end()) << "the dialog opened in the working folder";
  app.shot("avatar_dialog_at_home");
  ASSERT_TRUE(app.click({{"type", "Button"}, {"text", "Cancel"}}));
  ASSERT_TRUE(app.click(byName("closeButton")));
  ASSERT_TRUE(app.waitFor(byType("AgentCreateView"), [](const Json& items) { return items.empty(); }))
      << "the form stayed open";

  // The prompts section's import: a folder, chosen in a dialog that opens at home.
  ASSERT_TRUE(app.click(byName("sectionPrompts")));
  ASSERT_TRUE(app.click(byType("ImportPromptCard")));
  ASSERT_TRUE(app.click(byName("importFolderItem")));
  ASSERT_TRUE(app.chooseInDialog("team-prompts", true));
  app.shot("prompt_folder_chosen");
  ASSERT_TRUE(app.click({{"type", "Button"}, {"text", "Import"}}));
  EXPECT_TRUE(app.waitForText(byName("alertMessage"), "Imported 2 prompts from team-prompts.")) << app.log();
  EXPECT_TRUE(std::filesystem::exists(app.dataRoot() / "prompts" / "review.md"));
  EXPECT_TRUE(std::filesystem::exists(app.dataRoot() / "prompts" / "plan.txt"));
  EXPECT_FALSE(std::filesystem::exists(app.dataRoot() / "prompts" / ".draft.md"));
  // The folder monitor brings them into the list.
  EXPECT_TRUE(app.waitFor({{"type", "QQuickText"}, {"text", "Review"}}));
  app.shot("prompts_imported");
}

// A model agent's reply as it streams: the conversation's row for it grows with each delta, under
// the agent's name from the first one on; a refused turn then shows there with the core's reason.
TEST_F(AppE2E, AStreamedReplyGrowsUnderTheAgentsNameAndARefusedTurnShowsItsReason) {
  ASSERT_TRUE(app.click(byName("atticTab")));
  ASSERT_TRUE(app.waitFor(byName("atticHeader")));
  ASSERT_NO_FATAL_FAILURE(storeCompatibleKey());
  ASSERT_NO_FATAL_FAILURE(storeCompatibleBaseUrl());
  ASSERT_TRUE(app.click(byName("atticTab")));
  ASSERT_NO_FATAL_FAILURE(makeCompatibleAgent("Ada", "#aa5522"));
  ASSERT_NO_FATAL_FAILURE(seatInTheParty("Ada"));

  // The reply comes in six deltas, a pause before each, slow enough to see every one arrive.
  const std::string reply = "Ada here: this answer arrives in six pieces, one after another.";
  app.modelApi().push({.text = reply, .pieces = 6, .pause = 700ms});
  // The conversation's rows: each one's text (its source; the item holds rich text) and the label
  // above it (a row's header sits just above its text, at the same left edge).
  const auto rows = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    const Json titles = app.find(byName("title"));
    const Json texts = app.find(byName("messageText"));
    for (size_t i = 0; i < texts.size(); ++i) {
      const Json& text = texts[i];
      std::string label = "(none)";
      double nearest = 1e9;
      for (const Json& title : titles) {
        const double above = text.value("y", 0.0) - title.value("y", 0.0);
        if (title.value("window", 0) == text.value("window", 0) && std::abs(title.value("x", 0.0) - text.value("x", 0.0)) < 24 &&
            above > 0 && above < nearest) {
          nearest = above;
          label = title.value("text", "");
        }
      }
      const Json source = app.request({{"op", "get"}, {"name", "messageText"}, {"index", i}, {"property", "markdown"}});
      out.push_back({source.value("value", std::string()), label});
    }
    return out;
  };
  ASSERT_TRUE(sendFromConsole("Tell me something, Ada"));
  std::vector<std::string> seen;  // the texts of the growing row, in order
  // Watched until the whole reply shows, or nothing new has shown for a while.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto lastChange = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline && (seen.empty() || seen.back() != reply) &&
         (seen.empty() || std::chrono::steady_clock::now() - lastChange < 5s)) {
    for (const auto& [shown, label] : rows()) {
      if (shown.empty() || !reply.starts_with(shown) || (!seen.empty() && shown.size() <= seen.back().size())) continue;
      lastChange = std::chrono::steady_clock::now();
      EXPECT_EQ(label, "Ada") << "the row showing \"" << shown << "\" is labelled \"" << label << "\"";
      if (!seen.empty()) {
        EXPECT_TRUE(shown.starts_with(seen.back())) << "\"" << shown << "\" after \"" << seen.back() << "\"";
      }
      seen.push_back(shown);
      if (shown != reply) app.shot("reply_streaming_" + std::to_string(seen.size()));
    }
    std::this_thread::sleep_for(50ms);
  }
  const size_t partial = std::ranges::count_if(seen, [&](const std::string& s) { return s != reply; });
  std::string all;
  for (const std::string& text : seen) all += "\"" + text + "\"\n";
  EXPECT_GE(partial, 2u) << "the reply did not grow while it streamed; seen:\n" << all << app.log();
  ASSERT_EQ(app.modelApi().bodies("/v1/chat/completions").size(), 1u);

  // The next turn is refused by the server with an answer no retry changes (a 5xx would be tried
  // again): the conversation shows it failed, and why.
  app.modelApi().push({.text = "the model is overloaded", .status = 400});
  ASSERT_TRUE(sendFromConsole("Still there, Ada?"));
  // The core's reason names the provider and its status with the server's own message (its
  // error.message), not its JSON; the session keeps it as its line naming Ada, and no row of Ada's
  // says it again.
  const std::string failed = "Ada \u2014 Could not answer: OpenAI-compatible answered 400 Bad Request: the model is overloaded";
  EXPECT_TRUE(app.waitFor(byName("systemText"), [&](const Json& items) {
    return std::ranges::count_if(items, [&](const Json& item) { return item.value("text", "") == failed; }) == 1;
  }).has_value()) << app.log();
  EXPECT_TRUE(std::ranges::none_of(rows(), [](const auto& row) { return row.first.find("Could not answer") != std::string::npos; }));
  EXPECT_EQ(app.modelApi().bodies("/v1/chat/completions").size(), 2u);
  app.shot("reply_refused");
}


// A party of three model agents, two on the OpenAI-compatible server and Opus on a stand-in for
// Anthropic's Messages API (testing/fake_model_api.hpp, written from Anthropic's streaming
// reference) that goes silent for the first message. A message sent while Opus waits shows at once,
// marked as waiting; Opus's line names the provider and the address after its bound, once (the
// stand-in is asked one time for the message), and stands under the message its turn answered,
// above the second; then the second message is answered by the other two, and by Opus.
// Nothing here waits on how fast the machine answers inside the bound: its clock is read from the
// request the stand-in had, the second message goes as soon as that request is there, and the
// bound leaves the steps it must outlast room.
class SilentProviderE2E : public AppE2E {
 protected:
  struct Silence {
    testing_support::ModelTurn turn;  // how Opus's stand-in goes silent for the first message
    std::string said;                 // Opus's line after "Anthropic at <address>: "
    std::chrono::seconds bound;       // the silence Kivo waits out
  };

  // The feed's lines, counted by their text.
  long lines(const std::string& text) {
    return std::ranges::count_if(app.find(byName("systemText")), [&](const Json& item) { return item.value("text", "") == text; });
  }
  long answered(const std::string& name) { return lines(name + " answered in their private thread"); }
  // Where the feed draws a message's text and a line, top to bottom.
  std::optional<double> messageY(const std::string& words) {
    for (const Json& item : app.find(byName("messageText")))
      if (item.value("text", "").find(words) != std::string::npos) return item.value("y", 0.0);
    return std::nullopt;
  }
  std::optional<double> lineY(const std::string& text) {
    for (const Json& item : app.find(byName("systemText")))
      if (item.value("text", "") == text) return item.value("y", 0.0);
    return std::nullopt;
  }
  // Whether the feed draws the line under the first message and above the second, read once the
  // part of the feed that holds all three is drawn: the feed follows its end, which may leave the
  // first message out of it, and is scrolled there with the wheel, as a person does.
  bool drawnBetweenTheMessages(const std::string& line) {
    for (int turn = 0; turn < 40; ++turn) {
      const auto first = messageY("First question"), second = messageY("Second question"), at = lineY(line);
      if (first && second && at) {
        EXPECT_LT(*first, *at);
        EXPECT_LT(*at, *second);
        return *first < *at && *at < *second;
      }
      // A notch towards the first message while it is not drawn, else towards the second.
      app.request({{"op", "wheel"}, {"name", "streamList"}, {"dy", first ? -120 : 120}});
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the feed does not show both messages and the line";
    return false;
  }

  void seatThree(testing_support::FakeModelApi& anthropic, const std::string& shots) {
    ASSERT_TRUE(app.click(byName("atticTab")));
    ASSERT_TRUE(app.waitFor(byName("atticHeader")));
    ASSERT_NO_FATAL_FAILURE(storeCompatibleKey());
    ASSERT_NO_FATAL_FAILURE(storeCompatibleBaseUrl());
    ASSERT_NO_FATAL_FAILURE(storeCompatibleKey("anthropic", "Anthropic"));
    ASSERT_NO_FATAL_FAILURE(storeCompatibleBaseUrl(anthropic.base_url()));
    ASSERT_TRUE(app.click(byName("atticTab")));
    std::map<std::string, std::string> ids;
    for (const auto& [name, provider, model] : {std::tuple{"Ada", "openai-compatible", "fake-model"},
                                                std::tuple{"Bob", "openai-compatible", "fake-model"},
                                                std::tuple{"Opus", "anthropic", "claude-sonnet-4-5"}}) {
      const auto [made, body] = app.cli("POST", "/agents/", {{"name", name}, {"provider_id", provider}, {"backend_model", model}});
      ASSERT_EQ(made, 200) << body.dump();
      ids[name] = body["data"].value("id", std::string());
    }
    ASSERT_TRUE(sendFromConsole("Hello, party"));
    ASSERT_TRUE(app.waitFor({{"name", "label"}, {"text", "Add agent"}}, [](const Json& items) { return items.size() >= 2; }))
        << "the party did not open";
    for (const char* name : {"Ada", "Bob", "Opus"}) ASSERT_TRUE(app.seatFromPicker(ids[name], name)) << name;
    app.shot(shots + "_seated");
  }

  // When the stand-in had Opus's request for the message numbered `n` (from 1): its silence, and
  // Kivo's bound on it, run from there.
  std::optional<std::chrono::steady_clock::time_point> asked(testing_support::FakeModelApi& anthropic, size_t n) {
    if (!testing_support::eventually([&] { return anthropic.arrivals("/v1/messages").size() >= n; }, 120s)) return std::nullopt;
    return anthropic.arrivals("/v1/messages")[n - 1];
  }

  void run(const Silence& silence, const std::string& shots) {
    testing_support::FakeModelApi anthropic;
    anthropic.push(silence.turn);
    ASSERT_NO_FATAL_FAILURE(seatThree(anthropic, shots));
    ASSERT_TRUE(sendFromConsole("First question"));
    const auto silent_since = asked(anthropic, 1);
    ASSERT_TRUE(silent_since) << "Opus was never asked\n" << app.log();
    ASSERT_TRUE(sendFromConsole("Second question"));
    // Shown while Opus still waits, and marked as waiting.
    const std::string silent = "Opus \u2014 Could not answer: Anthropic at " + anthropic.base_url() + ": " + silence.said;
    EXPECT_TRUE(app.waitFor(byName("messageText"), [](const Json& items) {
      return std::ranges::any_of(items, [](const Json& i) { return i.value("text", "").find("Second question") != std::string::npos; });
    })) << "the second message is not in the feed";
    EXPECT_TRUE(app.waitForText(byName("postWaiting"), "Waiting for the answers under way: it goes out when they end"));
    EXPECT_EQ(lines(silent), 0);
    EXPECT_EQ(anthropic.bodies("/v1/messages").size(), 1u);
    app.shot(shots + "_second_waiting");

    // Opus's line, once its bound is over, asked once, under the first message and above the second.
    EXPECT_TRUE(testing_support::eventually([&] { return lines(silent) == 1; }, silence.bound + 120s)) << app.log();
    const auto told = std::chrono::steady_clock::now() - *silent_since;
    EXPECT_LE(told, silence.bound + 60s) << std::chrono::duration_cast<std::chrono::seconds>(told).count() << " s";
    app.shot(shots + "_told");
    // The second message: answered by the two, and by Opus, asked once more.
    EXPECT_TRUE(testing_support::eventually([&] { return answered("Ada") == 2 && answered("Bob") == 2; }, 120s)) << app.log();
    EXPECT_TRUE(testing_support::eventually([&] { return answered("Opus") == 1; }, 120s)) << app.log();
    EXPECT_EQ(anthropic.bodies("/v1/messages").size(), 2u);
    EXPECT_TRUE(app.waitFor(byName("postWaiting"), [](const Json& items) { return items.empty(); })) << "still marked as waiting";
    EXPECT_EQ(app.modelApi().bodies("/v1/chat/completions").size(), 4u);
    EXPECT_TRUE(drawnBetweenTheMessages(silent));
    app.shot(shots + "_answered");
  }
};

// No status line, no headers, under a bound of 30 s: room for the steps it must outlast on a busy
// machine (the second message sent and drawn; in the stop's case, the other two answering).
class SilentHeadE2E : public SilentProviderE2E {
 protected:
  static constexpr std::chrono::seconds kBound{30};
  void SetUp() override {
    app.setEnv("KIVO_PROVIDER_SILENCE_SECONDS", std::to_string(kBound.count()));
    SilentProviderE2E::SetUp();
  }
};

TEST_F(SilentHeadE2E, AMessageSentWhileOneProviderIsSilentIsShownAtOnceAndAnsweredByAllThree) {
  run({{.silent = true}, "no answer within 30 s", kBound}, "silent");
}

// With Stop pressed while Opus waits: the stop names Opus, and the message sent meanwhile is still
// answered by the other two; Opus, silent again, is named under it.
TEST_F(SilentHeadE2E, AStopWhileOneProviderIsSilentLeavesTheNextMessageToTheOtherTwo) {
  testing_support::FakeModelApi anthropic;
  for (int i = 0; i < 12; ++i) anthropic.push({.silent = true});
  ASSERT_NO_FATAL_FAILURE(seatThree(anthropic, "stop"));
  ASSERT_TRUE(sendFromConsole("First question"));
  const auto silent_since = asked(anthropic, 1);
  ASSERT_TRUE(silent_since) << "Opus was never asked\n" << app.log();
  ASSERT_TRUE(sendFromConsole("Second question"));
  EXPECT_TRUE(app.waitForText(byName("postWaiting"), "Waiting for the answers under way: it goes out when they end"));
  // The stop is for Opus alone: the other two have answered first, well inside its bound.
  ASSERT_TRUE(testing_support::eventually([&] { return answered("Ada") == 1 && answered("Bob") == 1; },
                                          std::chrono::duration_cast<std::chrono::milliseconds>(*silent_since + kBound * 2 / 3 -
                                                                                                 std::chrono::steady_clock::now())))
      << "the other two did not answer within two thirds of Opus's bound\n" << app.log();
  app.shot("stop_second_waiting");
  ASSERT_TRUE(app.click(byName("stopRound")));
  EXPECT_TRUE(testing_support::eventually([&] { return lines("Stopped by you: Opus") == 1; }, 60s)) << app.log();
  app.shot("stopped");
  const std::string silent = "Opus \u2014 Could not answer: Anthropic at " + anthropic.base_url() + ": no answer within 30 s";
  EXPECT_TRUE(testing_support::eventually([&] { return answered("Ada") == 2 && answered("Bob") == 2; }, 120s)) << app.log();
  EXPECT_TRUE(testing_support::eventually([&] { return lines(silent) == 1; }, kBound + 120s)) << app.log();
  EXPECT_EQ(anthropic.bodies("/v1/messages").size(), 2u);
  EXPECT_TRUE(app.waitFor(byName("postWaiting"), [](const Json& items) { return items.empty(); })) << "still marked as waiting";
  EXPECT_EQ(app.modelApi().bodies("/v1/chat/completions").size(), 4u);
  app.shot("stop_answered");
}

// The provider's own bound (two minutes, nothing set): Opus's stand-in answers with the headers and
// message_start, then a line end every 10 s and no event. The bytes never end the silence: the line
// comes after about two minutes, and the two others answer the next message.
TEST_F(SilentProviderE2E, ATricklingProviderIsToldWithinTwoMinutesAndTheOthersAnswerTheNextMessage) {
  run({{.silent = true, .trickle = 10s}, "no answer within 2 min", 120s}, "trickle");
}

}  // namespace
}  // namespace app_e2e
