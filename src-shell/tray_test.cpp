/*
 * Tests for the tray menu, the tray controller and the icon setting. The controller runs against a
 * fake icon that records the menu, checkmarks, enabled flags and visibility, and a fake socket
 * that the test opens, closes and feeds with messages through the controller's own handlers. The
 * fixture starts the controller in SetUp, so each fixture test begins with the menu set and both
 * switches disabled.
 */
#include "src-shell/tray.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/json.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

struct FakeTrayIcon : TrayIcon {
  void set_menu(const std::vector<TrayMenuItem>& menu, ItemHandler handler) override {
    items = menu;
    on_item = std::move(handler);
  }
  // Read through operator[] in switches(), so an id never set reads as off and disabled.
  void set_checked(const std::string& id, bool value) override { checked[id] = value; }
  void set_enabled(const std::string& id, bool value) override { enabled[id] = value; }
  void set_visible(bool value) override { visible = value; }

  std::vector<TrayMenuItem> items;
  ItemHandler on_item;
  std::map<std::string, bool> checked, enabled;
  bool visible = false;
};

struct FakeSocket : MessageSocket {
  void start(Handlers h) override { handlers = std::move(h); }
  bool send(const std::string& text) override {
    // Sends fail while closed; accepted requests are kept parsed so tests can compare their dumps.
    if (!is_open) return false;
    sent.push_back(*parse_json(text));
    return true;
  }
  bool connected() const override { return is_open; }
  void open() {
    is_open = true;
    handlers.opened();
  }
  void close() {
    is_open = false;
    handlers.closed();
  }
  // Delivered as text, the same way a real message reaches the controller's received.
  void receive(const ojson& message) { handlers.message(message.dump()); }

  Handlers handlers;
  bool is_open = false;
  std::vector<ojson> sent;
};

class TrayControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { tray_.start(); }

  // What the user sees of the two switches: "checked/enabled" for each.
  std::string switches() {
    std::string out;
    for (const char* id : {"pause-reminders", "pause-inbox-routing"})
      out += std::string(icon_.checked[id] ? "on" : "off") + "/" +
             (icon_.enabled[id] ? "enabled" : "disabled") + " ";
    return out;
  }

  FakeTrayIcon icon_;
  FakeSocket socket_;
  int shown_ = 0, quit_ = 0;
  // Declared after icon_, socket_ and the counters, which it is built from; the two actions count
  // show and quit clicks.
  TrayController tray_{icon_, socket_, {[this] { ++shown_; }, [this] { ++quit_; }}};
};

// Separators print as "| " and check items get "[x] " whatever their state, so this checks order,
// kinds and labels only.
TEST(TrayMenu, ItemsInOrder) {
  std::string out;
  for (const auto& item : tray_menu())
    out += item.kind == TrayMenuItem::Kind::separator ? std::string("| ")
           : item.kind == TrayMenuItem::Kind::check   ? "[x] " + item.label + " "
                                                      : item.label + " ";
  EXPECT_EQ(out, "Show Ostrel | [x] Pause Reminders Import [x] Pause Inbox Routing | Quit Ostrel ");
}

TEST_F(TrayControllerTest, SwitchesFollowTheWatchersSnapshotsAndReplies) {
  EXPECT_EQ(switches(), "off/disabled off/disabled ");  // no watcher yet
  socket_.open();
  EXPECT_EQ(switches(), "off/enabled off/enabled ");

  // The false inside "projects" must not override the top-level true, which holds only if the
  // nested key is dropped while parsing.
  ojson snapshot = {{"type", "initial"},
                    {"projects", ojson::array({{{"paused_reminders", false}}})},
                    {"paused_reminders", true},
                    {"paused_inbox_routing", false}};
  socket_.receive(snapshot);
  EXPECT_EQ(switches(), "on/enabled off/enabled ");

  // A push without the keys, or with a value of another type, keeps what is shown.
  socket_.receive({{"type", "update"}, {"paused_reminders", "yes"}});
  EXPECT_EQ(switches(), "on/enabled off/enabled ");
  socket_.receive({{"type", "pause_state_inbox_routing"}, {"paused", true}});
  EXPECT_EQ(switches(), "on/enabled on/enabled ");
  // Other messages' `paused` is not about these switches.
  socket_.receive({{"type", "auto_refine_status"}, {"paused", false}});
  EXPECT_EQ(switches(), "on/enabled on/enabled ");
  // Neither text is an object, so both must be ignored without throwing or changing the switches.
  socket_.handlers.message("not json");
  socket_.handlers.message("[1,2]");

  // Closing greys both switches but keeps the checkmarks last reported.
  socket_.close();
  EXPECT_EQ(switches(), "on/disabled on/disabled ");
}

TEST_F(TrayControllerTest, ChoosingASwitchAsksTheWatcherAndShowsItsAnswer) {
  socket_.open();
  socket_.receive(
      {{"type", "initial"}, {"paused_reminders", false}, {"paused_inbox_routing", true}});

  // The handler is called the way a host reports a click that would check the switch.
  icon_.on_item("pause-reminders", true);
  ASSERT_EQ(socket_.sent.size(), 1u);
  EXPECT_EQ(socket_.sent[0].dump(), R"({"type":"set_pause_reminders","paused":true})");
  EXPECT_EQ(switches(), "off/enabled on/enabled ");  // until the watcher answers
  // The extra reminder_count field is ignored; only "paused" is read for a reply.
  socket_.receive({{"type", "pause_state_reminders"}, {"paused", true}, {"reminder_count", 2}});
  EXPECT_EQ(switches(), "on/enabled on/enabled ");

  icon_.on_item("pause-inbox-routing", false);
  EXPECT_EQ(socket_.sent.back().dump(), R"({"type":"set_pause_inbox_routing","paused":false})");
  // A refusal reports the marker's real state.
  socket_.receive({{"type", "pause_state_inbox_routing"}, {"paused", true}, {"success", false}});
  EXPECT_EQ(switches(), "on/enabled on/enabled ");
}

// The socket is never opened here, and neither action sends a request.
TEST_F(TrayControllerTest, ShowAndQuitActInTheApp) {
  icon_.on_item("show", false);
  icon_.on_item("quit", false);
  EXPECT_EQ(shown_, 1);
  EXPECT_EQ(quit_, 1);
  EXPECT_TRUE(socket_.sent.empty());
}

TEST(TrayIconWanted, TheWatchersSettingDefaultingToShown) {
  // Named by process id so that concurrent test runs use different files.
  fs::path file = fs::temp_directory_path() / ("ostrel-tray-" + std::to_string(::getpid()));
  struct Case {
    const char* content;  // nullptr: no file
    bool wanted;
  };
  // Only an explicit boolean false hides the icon; a missing file, missing key, non-boolean value,
  // broken JSON or non-object all keep it shown.
  for (const Case& c : {Case{nullptr, true}, Case{R"({"show_menu_bar_icon": false})", false},
                        Case{R"({"show_menu_bar_icon": true})", true}, Case{"{}", true},
                        Case{R"({"show_menu_bar_icon": "no"})", true}, Case{"{broken", true},
                        Case{"[false]", true}}) {
    SCOPED_TRACE(c.content ? c.content : "(no file)");
    // Removed first so the nullptr case really has no file.
    fs::remove(file);
    // The temporary stream is flushed and closed at the end of the statement, before
    // tray_icon_wanted reads the file.
    if (c.content) std::ofstream(file) << c.content;
    EXPECT_EQ(tray_icon_wanted(file), c.wanted);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace ostrel
