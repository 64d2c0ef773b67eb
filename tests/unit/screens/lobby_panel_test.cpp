// The lobby panel over the real game: the room session makes it at start, the player presses
// its controls through automation as a player's pointer would, and the lobby session it drives
// talks to a fake website whose every request the test reads.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/json_full.h"

#include "app/game_globals.h"
#include "game/main.h"
#include "game/screen_kit.h"
#include "platform/core/credential_store.h"
#include "platform/core/settings.h"
#include "platform/core/tree_harness.h"
#include "platform/net/http_fake.h"
#include "platform/ui/automation.h"
#include "platform/ui/button.h"
#include "platform/ui/check_box.h"
#include "platform/ui/label.h"
#include "platform/ui/line_edit.h"
#include "platform/ui/painter.h"
#include "platform/ui/panel.h"
#include "platform/ui/scroll_box.h"
#include "platform/ui/viewport.h"
#include "sdk/quova_account_client.h"
#include "sdk/quova_browser_account_client.h"
#include "sdk/quova_managed_lobby_panel.h"
#include "sdk/quova_managed_lobby_session.h"
#include "sdk/quova_room_session.h"

namespace {

// Prefix of every full address the tests compare. SetUp hands it to the lobby session as the
// website, so an expected request is this string plus a path and, for the room list, a query.
const std::string SITE = "https://site.test";
// Answer to pair/start. The approval address and the code in it are compared again in the account
// buttons' test, against what was opened and what was copied, so a change here must be made there
// too.
const char* PAIR_STARTED =
    R"({"ok":true,"pair_code":"ABCD-EFGH","pair_secret":"sec","approval_url":"https://site.test/link?code=ABCD-EFGH","expires_at":"2030-01-01T00:00:00Z"})";
// Answer to pair/status. After it the tests expect the account to be linked and the request that
// was waiting for the link to go out by itself.
const char* PAIR_LINKED =
    R"({"ok":true,"state":"linked","access_token":"tok-1","account":{"id":7,"display_name":"Ada"}})";

std::shared_ptr<ProjectSettings> game_settings() {
  auto project = std::make_shared<ProjectSettings>();
  project->set(std::string(settings::GAME_KEY), "ravelmoor");
  return project;
}

// A button anywhere below the node, by its name.
Button* find_button(const Node* node, const std::string& name) {
  // Depth first: a child is checked before its own descendants, and the first match wins. The
  // starting node itself is not tested. Searching below one node lets a test tell two panels with
  // equally named buttons apart, which a search by text over the whole screen cannot.
  for (const auto& child : node->children()) {
    if (auto* b = dynamic_cast<Button*>(child.get()); b && b->name() == name) return b;
    if (Button* found = find_button(child.get(), name)) return found;
  }
  return nullptr;
}

// A command goes through automation to a control, from there to the panel and the lobby session,
// and ends as a call recorded by the fake transport. The test then answers that call with reply()
// and looks at the panel again. Nothing is answered unasked, so a test can stop at any point
// between request and answer.
class LobbyPanel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scene must be registered before start_main_scene asks for it by this path.
    harness.tree.register_scene("res://main", [] { return std::make_unique<Main>(); });
    // The tree takes ownership of the session and the test keeps a plain pointer. The session gets
    // a factory, not a finished panel, so the panel can be read from it only after the start
    // below.
    session =
        static_cast<QuovaRoomSession*>(harness.tree.add_global(std::make_unique<QuovaRoomSession>(
            [] { return std::make_unique<QuovaManagedLobbyPanel>(lobby_panel_look()); })));
    ASSERT_EQ(harness.tree.start_main_scene("res://main"), Error::ok);
    // A null here would crash every later line, so the assertion ends SetUp before the pointer is
    // used.
    panel = dynamic_cast<QuovaManagedLobbyPanel*>(session->panel());
    ASSERT_NE(panel, nullptr);
    lobby = session->managed();
    lobby->website_base_url = SITE;
    // Stands in for the browser: the address is copied into a string, since the view need not
    // outlive the call, and success is reported so that the panel carries on as if the page had
    // opened.
    lobby->url_opener = [this](std::string_view url) {
      opened.emplace_back(url);
      return Error::ok;
    };
    lobby->configure("ravelmoor", "ravelmoor-rooms-v1");
    // Both signals append to one list, so a test can check their order as well as their number.
    panel->leaving.connect([this] { events.push_back("leaving"); });
    panel->closed.connect([this] { events.push_back("closed"); });
    run("frames 2");
  }

  // For commands that must succeed. The check does not stop the test, and the answer is returned
  // either way. A command expected to be refused has to call automation.execute directly.
  Json run(const std::string& command) {
    Json answer = automation.execute(command);
    EXPECT_TRUE(json_bool(answer, "ok")) << command << ": " << answer.dump();
    return answer;
  }
  // The visible control reading the text, as automation lists it.
  Json control(const std::string& text) {
    // The first match in the dump wins. The placeholder is compared too because the empty code
    // field has no text of its own and is found as "Room code". A null Json means that no listed
    // control reads so, which is how the tests check that something is hidden.
    Json dump = automation.dump();
    for (const Json& c : dump["controls"]) {
      if (c["text"] == text || json_string(c, "placeholder") == text) return c;
    }
    return Json();
  }
  // The dump gives x, y, width and height in that order. It needs a control that was found: the
  // null Json for a missing one has no rect.
  static Rect rect_of(const Json& c) {
    const Json& r = c.at("rect");
    return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
  }
  // The newest request, which after a reply may be a follow-up set off by the answer: once
  // rooms/create is answered, this is realtime/allocate.
  const HttpCall& last_call() const { return http->last()->call; }
  // A body that is not a JSON object becomes a null Json, so the comparison in the test fails
  // instead of the parsing.
  Json last_body() const { return parse_json_object(last_call().body).value_or(Json()); }
  void reply(const Json& body, int status = 200) { reply(status, json_text(body)); }
  // Answers the newest request, then steps by zero seconds so the answer is handled without
  // bringing the next poll nearer. The text form allows a body to be written out exactly, as the
  // refusals are.
  void reply(int status, const std::string& body) {
    ASSERT_TRUE(http->answer_last(status, body));
    harness.step(0);
  }
  // The first action waits for the link: the fake site pairs and links at once.
  void finish_pairing() {
    // Needs pair/start to be the newest request. Stepping a whole POLL_PERIOD makes the first
    // status poll due. A failed assertion here returns from this helper only, and the calling test
    // goes on.
    ASSERT_EQ(last_call().url, SITE + "/api/games/account/pair/start");
    reply(200, PAIR_STARTED);
    harness.step(QuovaAccountClient::POLL_PERIOD);
    ASSERT_EQ(last_call().url, SITE + "/api/games/account/pair/status");
    reply(200, PAIR_LINKED);
    ASSERT_TRUE(lobby->account()->is_linked());
  }
  void open_card() {
    // The toggle also closes the card, so it is pressed only while the card is hidden. It is
    // pressed by the name "Rooms", which it does not have while a lobby is held: there the card
    // must already be open, or the test presses the room's name itself.
    if (!panel->is_panel_shown()) run("press Rooms");
    ASSERT_TRUE(panel->is_panel_shown());
  }
  // Linked and idle, the card open.
  void link_and_open() {
    open_card();  // asks for the list, which waits for the link
    finish_pairing();
    // Nothing was pressed since the card opened: the list request was held back and goes out once
    // the account is linked.
    ASSERT_EQ(
        last_call().url,
        SITE + "/api/games/rooms/list?game_key=ravelmoor&protocol_version=ravelmoor-rooms-v1");
    reply({{"ok", true}, {"lobbies", Json::array()}});
    ASSERT_FALSE(lobby->active());
  }
  // The site's answer to rooms/create. The id "L1" is what the request to leave must carry later.
  static Json lobby_answer(const std::string& code) {
    return {{"ok", true}, {"lobby", {{"lobby_id", "L1"}, {"room_code", code}}}};
  }

  // The order of these members matters. They are built from top to bottom: the harness takes the
  // transport, the viewport takes the tree and the painter, and automation takes the tree, the
  // clock and the viewport. They are destroyed in reverse, so none outlives what it refers to.
  std::shared_ptr<FakeHttpTransport> http = std::make_shared<FakeHttpTransport>();
  // Without a display the cloud save does not attach, so only this component's calls reach the
  // fake website (the cloud save has its own tests).
  TreeHarness harness{Features{.headless = true},
                      TreeServices{.settings = game_settings(), .http = http}};
  std::unique_ptr<Painter> painter = make_cairo_painter();
  Viewport viewport{harness.tree, *painter};
  Automation automation{harness.tree, harness.clock, viewport};
  // Borrowed pointers, filled in by SetUp and not freed here.
  QuovaRoomSession* session = nullptr;
  QuovaManagedLobbySession* lobby = nullptr;
  QuovaManagedLobbyPanel* panel = nullptr;
  std::vector<std::string> opened;
  std::vector<std::string> events;
};

TEST_F(LobbyPanel, TheToggleIsAlwaysThereAndTheCardOpensBeneathIt) {
  EXPECT_FALSE(panel->is_panel_shown());
  Json toggle = control("Rooms");
  ASSERT_FALSE(toggle.is_null());
  Rect t = rect_of(toggle);
  EXPECT_EQ(t.x, 12);
  EXPECT_EQ(t.y, 12);
  EXPECT_GE(t.w, 100);
  EXPECT_GE(t.h, 42);
  EXPECT_EQ(toggle["layer"], 90);
  EXPECT_TRUE(control("Create room").is_null());  // the card is hidden at start

  open_card();
  Json card;
  Json dump = automation.dump();
  for (const Json& c : dump["controls"]) {
    if (c["name"] == "LobbyCard") card = c;
  }
  ASSERT_FALSE(card.is_null());
  Rect r = rect_of(card);
  EXPECT_EQ(r.x, 12);
  // The toggle starts at 12 and is at least 42 high, so at that height it ends at 54 and the card
  // leaves a gap of 8 beneath it.
  EXPECT_EQ(r.y, 62);
  EXPECT_EQ(r.w, 460);
  EXPECT_GE(r.h, 380);
  EXPECT_LE(r.y + r.h, CANVAS_HEIGHT);
  EXPECT_EQ(card["layer"], 90);
  EXPECT_EQ(panel->card()->style().corner_radius, 12);
  EXPECT_GT(panel->card()->style().border_width, 0);

  run("press Rooms");
  EXPECT_FALSE(panel->is_panel_shown());
  // Comparing the whole list also shows that opening the card emitted neither signal.
  EXPECT_EQ(events, std::vector<std::string>{"closed"});
  open_card();
  run("press Close");
  EXPECT_FALSE(panel->is_panel_shown());
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(LobbyPanel, TheCardTakesTheLookItIsGivenAndStaysOpaque) {
  // The program's card is in the screen kit's looks.
  ButtonStyle primary = ScreenKit::button_style("primary");
  EXPECT_EQ(find_button(panel, "Button Create room")->button_style().normal.fill,
            primary.normal.fill);
  EXPECT_EQ(panel->card()->style().border, palette::PANEL_BORDER);

  // Another game's look reaches every part, the text sizes stay the card's own.
  QuovaManagedLobbyPanel::Look look = QuovaManagedLobbyPanel::default_look();
  const Color green = Color::hex("#1f6f3a"), blue = Color::hex("#2a4f9e");
  // Only the fields under test differ from the default look. The font size of 30 is there to be
  // ignored: the buttons are expected to keep 15 and 14.
  look.primary.normal.fill = green;
  look.primary.font_size = 30;
  look.danger.normal.fill = blue;
  look.card_fill = Color::hex("#301010").with_alpha(0.5);
  look.card_border = green;
  // A second panel beside the session's own, owned by the tree. Both cards hold controls with the
  // same texts, so from here on buttons are looked up below this panel.
  auto* other = static_cast<QuovaManagedLobbyPanel*>(
      harness.tree.root()->add_child(std::make_unique<QuovaManagedLobbyPanel>(look)));
  run("frames 1");
  ASSERT_NE(other->card(), nullptr);
  EXPECT_EQ(other->card()->style().fill, Color::hex("#301010"));  // opaque whatever it is given
  EXPECT_EQ(other->card()->style().border, green);
  Button* create = find_button(other, "Button Create room");
  Button* leave = find_button(other, "Button Leave room");
  ASSERT_TRUE(create && leave);
  // Leave is drawn in the warning look once there is a room to leave.
  other->configure(lobby);
  // Emitted by hand, so the panel sees a held lobby without any request or answer.
  lobby->lobby_changed.emit(Json{{"lobby_id", "L1"}, {"room_code", "KX7P2Q"}});
  EXPECT_EQ(create->button_style().normal.fill, green);
  EXPECT_EQ(create->button_style().font_size, 15);
  EXPECT_EQ(leave->button_style().normal.fill, blue);
  EXPECT_EQ(leave->button_style().font_size, 14);
}

TEST_F(LobbyPanel, EveryTopBarTitleStartsRightOfTheToggleAndEndsBeforeTheCounters) {
  // Where the label's text begins and ends, as drawn.
  struct Span {
    double left = 0, right = 0;
  };
  // Returns the drawn extent of the first visible label that matches, not its box, because a wide
  // box with short text would seem to overlap its neighbours. A right-aligned text 80 wide in a
  // box from 100 to 400 spans 320 to 400; otherwise the span is counted from the left edge, here
  // 100 to 180.
  auto text_span = [&](const std::function<bool(const std::string&)>& matches) {
    for (const auto& e : viewport.visible_controls()) {
      auto* l = dynamic_cast<Label*>(e.control);
      if (!l || !matches(l->text())) continue;
      double width = painter->measure_text(l->text(), l->text_style(), e.rect.w).x;
      if (l->text_style().align == HAlign::right)
        return Span{e.rect.right() - width, e.rect.right()};
      return Span{e.rect.x, e.rect.x + width};
    }
    ADD_FAILURE() << "no such label";
    return Span{};
  };
  // The title must begin at least 12 right of the toggle and end more than 24 before the counters,
  // which are found by their leading "DAY ".
  auto expect_clear = [&](const std::string& title) {
    SCOPED_TRACE(title);
    Rect toggle = panel->toggle()->global_rect();
    Span t = text_span([&](const std::string& text) { return text == title; });
    Span counters = text_span([](const std::string& text) { return text.starts_with("DAY "); });
    EXPECT_GE(t.left, toggle.right() + 12);
    EXPECT_LT(t.right + 24, counters.left);
  };
  run("press BEGIN NEW PRACTICE");
  run("press START FIRST ROUND");
  run("press CLOSE");
  expect_clear("TOWN ROUNDS");
  run("press LAB");
  expect_clear("LABORATORY");
  run("press BACK TO TOWN");
  run("press HOME");
  expect_clear("DOCTOR'S HOME");
  run("press BACK TO TOWN");
  // Up to the street's top edge, then left to Briar Lane's door.
  for (const char* step : {"move_up 0.5", "move_left 1.3"}) {
    // Splits at the space: "move_up 0.5" holds the action move_up for 0.5 seconds. The action is
    // released before the next step, or both directions would be held together.
    std::string action(step);
    std::string name = action.substr(0, action.find(' '));
    run("action " + name + " down");
    run("seconds " + action.substr(action.find(' ') + 1));
    run("action " + name + " up");
  }
  run("action interact tap");
  // The first visit of a new practice opens under the guided overlay, which this button closes
  // before the house's title is measured.
  run("press BEGIN EXAMINATION");
  expect_clear("BRIAR LANE");
}

TEST_F(LobbyPanel, TheCardHoldsItsControlsTopToBottomInFourRowsOfButtons) {
  open_card();
  EXPECT_EQ(control("Play together")["type"], "Label");
  // One control stands for each row, since controls side by side would break the rule checked
  // below that each starts at least 9 under the end of the one before.
  const char* order[] = {
      "Play together", "Create a room or join your friends.",      "Create room",
      "Room code",     "Use your VANTREL account to play online.", "Link account",
      "Copy room code"};
  double bottom = 0;
  for (const char* text : order) {
    Json c = control(text);
    ASSERT_FALSE(c.is_null()) << text;
    Rect r = rect_of(c);
    EXPECT_GE(r.y, bottom + 9) << text;
    bottom = r.y + r.h;
  }
  const std::vector<std::vector<std::string>> rows = {
      {"Create room", "Invite only", "Refresh"},
      {"Room code", "Join"},
      {"Link account", "Open account link", "Copy link code"},
      {"Copy room code", "Leave room", "Close"}};
  Rect card = panel->card()->global_rect();
  for (const auto& row : rows) {
    // The first control sets the height for its row. The right edge is carried along, and the
    // strict comparison means that neighbours may not even touch.
    double y = rect_of(control(row[0])).y;
    double right = 0;
    for (const auto& text : row) {
      Json c = control(text);
      ASSERT_FALSE(c.is_null()) << text;
      Rect r = rect_of(c);
      EXPECT_EQ(r.y, y) << text;
      EXPECT_GE(r.h, 40) << text;
      EXPECT_GT(r.x, right) << text;
      EXPECT_LE(r.x + r.w, card.x + card.w) << text;
      right = r.x + r.w;
      if (c["type"] == "Button") {
        auto* b = panel->card()->get_node_as<Button>("Button " + text);
        ASSERT_NE(b, nullptr) << text;
        EXPECT_TRUE(b->clip_text()) << text;
      }
    }
  }
  // The field fills its row beside "Join".
  Rect field = rect_of(control("Room code"));
  Rect join = rect_of(control("Join"));
  EXPECT_GT(field.w, 2 * join.w);
  EXPECT_EQ(panel->code()->max_length(), 16u);
  EXPECT_FALSE(panel->private_room()->checked());
  // The room list sits between the field and the status line, at least 110 high.
  Rect list = panel->room_list()->global_rect();
  EXPECT_GE(list.h, 110);
  EXPECT_GE(list.y, field.y + field.h + 9);
  EXPECT_LE(list.y + list.h + 9, rect_of(control("Use your VANTREL account to play online.")).y);
}

TEST_F(LobbyPanel, TheCardsWidthFollowsTheVisibleWidthAndNarrowRowsWrap) {
  // The three values agree with the visible width less 24, kept between 260 and 460: 200 gives 176
  // and is raised, 1280 gives 1256 and is cut, and 400 gives 376.
  EXPECT_EQ(QuovaManagedLobbyPanel::card_width_for(200), 260);
  EXPECT_EQ(QuovaManagedLobbyPanel::card_width_for(1280), 460);
  EXPECT_EQ(QuovaManagedLobbyPanel::card_width_for(400), 376);
  panel->layout(200);
  EXPECT_EQ(panel->card()->rect().w, 260);
  // "Refresh" no longer fits beside the other two and starts a line of its own.
  auto* create = panel->card()->get_node_as<Control>("Button Create room");
  auto* refresh = panel->card()->get_node_as<Control>("Button Refresh");
  EXPECT_GT(refresh->rect().y, create->rect().y);
  for (const auto& child : panel->card()->children()) {
    auto* c = dynamic_cast<Control*>(child.get());
    if (!c) continue;
    // Controls end at least 14 inside the card's right edge, at 246 for a width of 260. The small
    // extra absorbs rounding.
    EXPECT_LE(c->rect().x + c->rect().w, 260 - 14 + 0.001) << c->name();
    EXPECT_LE(c->rect().y + c->rect().h, panel->card()->rect().h) << c->name();
  }
  // Laying out wide again must undo the wrap, so nothing of the narrow layout may stick.
  panel->layout(1280);
  EXPECT_EQ(panel->card()->rect().w, 460);
  EXPECT_EQ(refresh->rect().y, create->rect().y);
}

TEST_F(LobbyPanel, StatusTextsShowAndTheTroubledOnesOpenTheCard) {
  struct Case {
    std::string text;
    bool opens;
  };
  const Case cases[] = {
      {"Connecting to your room…", false},
      {"The room could not be reached. Please try again.", true},
      {"The room connection ended. Open Rooms to rejoin.", true},
      {"Your website session is unavailable. Sign in and reload the game.", true},
      {"Choose a public room, create one, or enter a friend's code.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Hides what the case before may have opened. Without it the last text, which must not open
    // the card, would find it open already.
    panel->hide_panel();
    lobby->status_changed.emit(c.text);
    EXPECT_EQ(panel->status_label()->text(), c.text);
    EXPECT_EQ(panel->is_panel_shown(), c.opens);
  }
  // Opened by a text, the card asks for nothing.
  EXPECT_TRUE(http->calls().empty());
}

TEST_F(LobbyPanel, ALongStatusTextGetsTheLinesItNeedsAboveTheButtons) {
  open_card();
  double short_height = panel->card()->rect().h;
  // The sentence with its space is 31 characters, so nine copies make 279 and a tenth ends the
  // loop at 310.
  std::string text;
  while (text.size() < 290) text += "The room could not be reached. ";
  lobby->status_changed.emit(text);
  Rect status = rect_of(control(text));
  Rect link = rect_of(control("Link account"));
  // Measured at the width the label was given, so the wrapping, and with it the height needed, is
  // that of the label.
  Vec2 needed = painter->measure_text(text, panel->status_label()->text_style(), status.w);
  EXPECT_GE(status.h, needed.y);
  EXPECT_GE(link.y, status.y + status.h + 9);
  EXPECT_GT(panel->card()->rect().h, short_height);
  EXPECT_LE(panel->card()->global_rect().y + panel->card()->rect().h, CANVAS_HEIGHT);
  lobby->status_changed.emit("Connecting to your room…");
  // The card must shrink back exactly, so a long text leaves no lasting height behind.
  EXPECT_EQ(panel->card()->rect().h, short_height);
}

TEST_F(LobbyPanel, TheCurrentLobbyNamesTheToggleAndTheRoomLine) {
  lobby->lobby_changed.emit(Json{{"lobby_id", "L1"}, {"room_code", "KX7P2Q"}});
  EXPECT_EQ(panel->room_label()->text(), "Room code: KX7P2Q");
  EXPECT_FALSE(control("Room KX7P2Q").is_null());
  // An empty object means that no lobby is held.
  lobby->lobby_changed.emit(Json::object());
  EXPECT_EQ(panel->room_label()->text(), "Create a room or join your friends.");
  EXPECT_FALSE(control("Rooms").is_null());
}

TEST_F(LobbyPanel, RoomListRowsNameTheHostTheCodeAndTheOccupancy) {
  struct Case {
    Json room;
    std::string text;
  };
  // The name is taken from the player whose role is host, then host_name, then name, then "Room "
  // and the code. A host entry without a name falls through to host_name, but an empty host_name
  // counts as given and leaves the name blank. Missing counts read 0 of 4, and 2.0 is written as
  // 2.
  const Case cases[] = {
      {{{"room_code", "AB2345"}, {"host_name", "Ada"}, {"player_count", 2}, {"max_players", 4}},
       "Ada · AB2345 · 2/4 · Join"},
      {{{"room_code", "AB2345"}, {"name", "Ada's room"}}, "Ada's room · AB2345 · 0/4 · Join"},
      {{{"room_code", "AB2345"}}, "Room AB2345 · AB2345 · 0/4 · Join"},
      {{{"room_code", "AB2345"}, {"host_name", ""}}, " · AB2345 · 0/4 · Join"},
      {{{"room_code", "AB2345"},
        {"host_name", "Ada"},
        {"players",
         Json::array({{{"role", "guest"}, {"name", "Bo"}}, {{"role", "host"}, {"name", "Cy"}}})},
        {"player_count", 2.0},
        {"max_players", 8}},
       "Cy · AB2345 · 2/8 · Join"},
      {{{"room_code", "AB2345"},
        {"host_name", "Ada"},
        {"players", Json::array({{{"role", "host"}}})}},
       "Ada · AB2345 · 0/4 · Join"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuovaManagedLobbyPanel::room_row_text(c.room), c.text);

  link_and_open();
  EXPECT_FALSE(control("No public rooms yet. Create the first one.").is_null());
  run("press Refresh");
  // Of the four entries the string and the number are skipped, which leaves two rows and no
  // failure.
  reply({{"ok", true},
         {"lobbies",
          Json::array(
              {cases[0].room, "not a room", 7, {{"room_code", "CD6789"}, {"host_name", "Bea"}}})}});
  EXPECT_TRUE(control("No public rooms yet. Create the first one.").is_null());
  EXPECT_EQ(panel->room_list()->child_count(), 2);
  EXPECT_FALSE(control("Bea · CD6789 · 0/4 · Join").is_null());
  run("press Ada · AB2345 · 2/4 · Join");
  EXPECT_EQ(last_call().url, SITE + "/api/games/rooms/join");
  EXPECT_EQ(last_body()["room_code"], "AB2345");
}

TEST_F(LobbyPanel, ButtonsDriveTheLobbySession) {
  link_and_open();
  // "Create room" with "Invite only" ticked asks for a room by code.
  run("press Invite only");
  EXPECT_TRUE(panel->private_room()->checked());
  run("press Create room");
  EXPECT_EQ(last_call().url, SITE + "/api/games/rooms/create");
  EXPECT_EQ(last_body()["visibility"], "code");
  // The answer alone sets off the next request: a server is asked for without another press.
  reply(lobby_answer("KX7P2Q"));
  EXPECT_EQ(last_call().url, SITE + "/api/games/realtime/allocate");
  EXPECT_EQ(control("Room KX7P2Q")["type"], "Button");
  // While in a room, opening the card asks for no list.
  std::size_t calls = http->calls().size();
  run("press Close");
  // The toggle carries the room's name now, so open_card(), which presses "Rooms", would not work
  // here.
  run("press Room KX7P2Q");
  EXPECT_TRUE(panel->is_panel_shown());
  EXPECT_EQ(http->calls().size(), calls);

  run("press Copy room code");
  EXPECT_EQ(viewport.clipboard(), "KX7P2Q");
  run("press Leave room");
  // The last entry is read because closing the card above has already added "closed". The signal
  // comes at once, while the request to leave waits for the allocation still unanswered.
  EXPECT_EQ(events.back(), "leaving");
  // The allocation in flight comes back refused; then the lobby is left.
  reply(503, R"({"ok":false,"error":"No room server is free."})");
  EXPECT_EQ(last_call().url, SITE + "/api/games/rooms/leave");
  EXPECT_EQ(last_body()["lobby_id"], "L1");
  EXPECT_TRUE(lobby->current_lobby().empty());
  EXPECT_EQ(control("Rooms")["type"], "Button");
}

TEST_F(LobbyPanel, TheFieldJoinsWithJoinOrEnterAndTheAccountButtonsReachTheLink) {
  open_card();
  run("press Link account");
  ASSERT_EQ(last_call().url, SITE + "/api/games/account/pair/start");
  reply(200, PAIR_STARTED);
  run("press Open account link");
  EXPECT_EQ(opened, std::vector<std::string>{"https://site.test/link?code=ABCD-EFGH"});
  run("press Copy link code");
  EXPECT_EQ(viewport.clipboard(), "ABCD-EFGH");
  EXPECT_EQ(panel->status_label()->text(),
            "Link code copied. Approve it on VANTREL, then return here.");
  // The clock has not moved since pairing began, as replies step by zero, so the status poll falls
  // due only now.
  harness.step(QuovaAccountClient::POLL_PERIOD);
  reply(200, PAIR_LINKED);
  // "Link account" kept the pairing the card's room list had started, so that list goes out now.
  ASSERT_EQ(last_call().url,
            SITE + "/api/games/rooms/list?game_key=ravelmoor&protocol_version=ravelmoor-rooms-v1");
  reply({{"ok", true}, {"lobbies", Json::array()}});
  EXPECT_EQ(panel->status_label()->text(),
            "Choose a public room, create one, or enter a friend's code.");

  run("press Room code");
  run("type kx7p2q");
  EXPECT_EQ(panel->code()->text(), "kx7p2q");
  run("key enter");
  EXPECT_EQ(last_call().url, SITE + "/api/games/rooms/join");
  // The code was typed in small letters and is sent in capitals.
  EXPECT_EQ(last_body()["room_code"], "KX7P2Q");
  reply(404, R"({"ok":false,"error":"No open room has that code."})");
  EXPECT_EQ(panel->status_label()->text(), "No open room has that code.");
  // The list is fetched again, quietly: the failure stays in view.
  ASSERT_EQ(last_call().url.rfind(SITE + "/api/games/rooms/list", 0), 0u);
  reply({{"ok", true}, {"lobbies", Json::array()}});
  EXPECT_EQ(panel->status_label()->text(), "No open room has that code.");
  harness.step(0);
  // Spaces around the code are dropped as well: "  kx7p2q " is sent as KX7P2Q.
  panel->code()->set_text("  kx7p2q ");
  run("press Join");
  EXPECT_EQ(last_call().url, SITE + "/api/games/rooms/join");
  EXPECT_EQ(last_body()["room_code"], "KX7P2Q");

  // A field longer than a room code keeps its first 16 characters.
  panel->code()->set_text(std::string(40, 'A'));
  EXPECT_EQ(panel->code()->text().size(), 16u);
}

TEST_F(LobbyPanel, ItWorksWhileTheGameIsPaused) {
  harness.tree.set_paused(true);
  run("press Rooms");
  EXPECT_TRUE(panel->is_panel_shown());
  EXPECT_EQ(last_call().url, SITE + "/api/games/account/pair/start");  // the list waits for it
  run("press Close");
  EXPECT_FALSE(panel->is_panel_shown());
}

TEST_F(LobbyPanel, WithoutAKeyringTheCardSaysOnceThatTheLinkLastsUntilQuitting) {
  // The rest rests on this: the line is for a store that does not outlast the run.
  ASSERT_FALSE(harness.tree.credentials().persistent());
  const std::string line(QuovaManagedLobbyPanel::TEXT_NO_KEYRING);
  open_card();
  EXPECT_TRUE(control(line).is_null()) << "nothing is linked or pairing yet";
  // Opening the card had asked for the list and so begun a pairing, and this answers its first
  // request.
  reply(200, PAIR_STARTED);
  EXPECT_FALSE(control(line).is_null()) << "said with the code";
  Rect said = rect_of(control(line));
  Rect status = rect_of(control(panel->status_label()->text()));
  EXPECT_GE(said.y, status.y + status.h) << "under the status line, over the buttons";
  EXPECT_LE(said.y + said.h, rect_of(control("Link account")).y);
  run("press Close");
  run("press Rooms");
  EXPECT_TRUE(control(line).is_null()) << "once a run";
}

TEST_F(LobbyPanel, APanelWithoutRoomsShowsItsLineInsteadOfTheToggle) {
  const std::string line =
      "Online rooms are off in this page. To play online on this computer, "
      "run scripts/play --web --online.";
  panel->set_unavailable(line);
  run("frames 1");
  EXPECT_TRUE(control("Rooms").is_null());
  Json shown = control(line);
  ASSERT_FALSE(shown.is_null());
  Rect at = rect_of(shown);
  EXPECT_GE(at.y, 690) << "low on the screen, clear of the top bar";
  // Both ways of opening the card are tried, the direct call and a text that opens it on a panel
  // with rooms.
  panel->show_panel();
  lobby->status_changed.emit("The room could not be reached. Please try again.");
  EXPECT_FALSE(panel->is_panel_shown()) << "no card to open";
}

TEST_F(LobbyPanel, LeaveRoomOutsideARoomIsDisabledAndKeepsAPairing) {
  open_card();
  ASSERT_TRUE(lobby->waiting_for_link());
  EXPECT_EQ(control("Leave room")["style"], "disabled") << control("Leave room").dump();
  // Automation accepts the press on a disabled button, so what is checked is that the panel does
  // nothing with it.
  run("press Leave room");
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(lobby->waiting_for_link()) << "nothing to leave: the pairing goes on";
  // With a lobby held there is something to leave.
  lobby->lobby_changed.emit(Json{{"lobby_id", "L1"}, {"room_code", "KX7P2Q"}});
  EXPECT_EQ(control("Leave room")["style"], "danger");
}

TEST_F(LobbyPanel, InARoomTheCardShowsTheRoomItsPlayersAndTheWayOut) {
  link_and_open();
  // The pictures go to the build directory to be looked at. No check compares them.
  std::string outside = std::string(RAVELMOOR_BINARY_DIR) + "/lobby_card_outside_room.png";
  run("screenshot " + outside);
  run("press Create room");
  reply(lobby_answer("KX7P2Q"));
  Json roster = Json::array({{{"id", "1"}, {"name", "Ada"}}, {{"id", "2"}, {"name", "Bea"}}});
  // The ids decide the marks in the roster: host_id "1" makes Ada the host and local_id "2" makes
  // Bea "(you)". The count line takes 2 from the roster and 4 from max_players.
  panel->set_room({{"room_code", "KX7P2Q"},
                   {"players", roster},
                   {"host_id", "1"},
                   {"local_id", "2"},
                   {"max_players", 4}});
  open_card();
  EXPECT_TRUE(panel->shows_room());
  EXPECT_EQ(panel->room_label()->text(), "Room code: KX7P2Q");
  EXPECT_EQ(panel->room_label()->text_style().size, QuovaManagedLobbyPanel::ROOM_CODE_TEXT_SIZE);
  for (const char* gone : {"Create room", "Refresh", "Join", "Invite only", "Link account",
                           "No public rooms yet. Create the first one."}) {
    EXPECT_TRUE(control(gone).is_null()) << gone << " is not offered in a room";
  }
  EXPECT_FALSE(control("2 of 4 players").is_null());
  EXPECT_FALSE(control("Ada \u00b7 host").is_null());
  EXPECT_FALSE(control("Bea (you)").is_null());
  EXPECT_EQ(control("Copy room code")["style"], "primary");
  EXPECT_EQ(control("Leave room")["style"], "danger");
  std::string inside = std::string(RAVELMOOR_BINARY_DIR) + "/lobby_card_in_room.png";
  run("screenshot " + inside);
  // A late room list does not replace the roster.
  lobby->lobbies_received.emit(Json::array({{{"room_code", "ZZ9999"}}}));
  EXPECT_FALSE(control("Bea (you)").is_null());

  // The room over: the lobby actions come back and the roster goes.
  panel->set_room(Json::object());
  // The room and the lobby reach the panel separately, so both are emptied before the lobby
  // actions are expected back.
  lobby->lobby_changed.emit(Json::object());
  EXPECT_FALSE(control("Create room").is_null());
  EXPECT_TRUE(control("Bea (you)").is_null());
  EXPECT_EQ(control("Leave room")["style"], "disabled");
}

TEST_F(LobbyPanel, AutomationReadsTheRoomSessionsState) {
  Json answer = run("state QuovaRoomSession");
  // The whole object is compared, so a field added to the session's state must be added here too.
  EXPECT_EQ(answer["state"], Json({{"active", false},
                                   {"host", false},
                                   {"player_id", ""},
                                   {"players", Json::array()},
                                   {"connected", false},
                                   {"room_code", ""}}));
  // A missing name, an unknown name and a node that gives no state are all refused. They bypass
  // run(), which would count each refusal as a failure.
  for (const char* refused : {"state", "state Nobody", "state Main"}) {
    EXPECT_FALSE(json_bool(automation.execute(refused), "ok")) << refused;
  }
}

TEST_F(LobbyPanel, TheOpenCardOverTheTown) {
  run("press BEGIN NEW PRACTICE");
  run("press START FIRST ROUND");
  run("press CLOSE");
  // Fills the list without a request. The card is still closed at this point, and the troubled
  // status below opens it.
  lobby->lobbies_received.emit(Json::array(
      {{{"room_code", "AB2345"}, {"host_name", "Ada"}, {"player_count", 2}, {"max_players", 4}},
       {{"room_code", "CD6789"}, {"host_name", "Bea"}, {"player_count", 1}, {"max_players", 4}}}));
  lobby->status_changed.emit("The room could not be reached. Please try again.");
  ASSERT_TRUE(panel->is_panel_shown());
  std::string path = std::string(RAVELMOOR_BINARY_DIR) + "/lobby_panel_over_town.png";
  Json shot = run("screenshot " + path);
  EXPECT_EQ(shot["path"], path);
  // The card is drawn over the street: its fill shows at a point inside it.
  Color inside = painter->pixel(300, 300);
  // The card spans 12 to 472 across and from 62 to at least 442 down, so the point 300, 300 lies
  // inside it. Little red there means the dark fill covers the street.
  EXPECT_LT(inside.r, 0.2);
}

}  // namespace
