// The real dashboard in the desktop app's window (WebKitGTK under Xvfb) against the real watcher
// on port 8765: an inbox item dragged onto a project row with the X pointer is filed there, and
// the task card it became is dragged to another column of the row's board.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "core/process.h"
#include "tests/desktop_support/desktop_harness.h"

namespace ostrel::desktop_test {
namespace {

using namespace std::chrono_literals;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// Where a colour shows on the screen: the bounding box of its pixels, or nothing.
std::optional<Box> find_colour(DesktopApp& app, const fs::path& png, const std::string& colour) {
  ProcessResult r = app.x_command({"convert", png.string(), "-fuzz", "4%", "-fill", "black",
                                   "+opaque", colour, "-trim", "-format", "%w %h %X %Y", "info:"});
  Box b;
  char sx = 0, sy = 0;
  std::istringstream in(r.out);
  if (!r.ok() || !(in >> b.w >> b.h >> sx >> b.x >> sy >> b.y) || b.w < 8 || b.h < 8)
    return std::nullopt;
  if (sx == '-') b.x = -b.x;
  if (sy == '-') b.y = -b.y;
  return b;
}

// Press on `from`, move past the drag threshold, travel to `to` in steps, release.
ProcessResult drag(DesktopApp& app, const Box& from, const Box& to) {
  auto n = [](int v) { return std::to_string(v); };
  return app.x_command({"xdotool",
                        "mousemove",
                        n(from.cx()),
                        n(from.cy()),
                        "mousedown",
                        "1",
                        "sleep",
                        "0.3",
                        "mousemove",
                        n(from.cx() + 12),
                        n(from.cy() + 12),
                        "sleep",
                        "0.3",
                        "mousemove",
                        n((from.cx() + to.cx()) / 2),
                        n((from.cy() + to.cy()) / 2),
                        "sleep",
                        "0.3",
                        "mousemove",
                        n(to.cx()),
                        n(to.cy()),
                        "sleep",
                        "0.3",
                        "mousemove",
                        n(to.cx() + 4),
                        n(to.cy()),
                        "sleep",
                        "0.5",
                        "mouseup",
                        "1"});
}

TEST(DesktopBoard, InboxItemAndTaskCardAreDraggedWithThePointer) {
  ASSERT_FALSE(port_8765_in_use()) << "Port 8765 is held by another process; this test needs it.";
  XServer x;
  ASSERT_TRUE(x.ok()) << "Xvfb could not be started";
  TempRoot root;
  const fs::path home = root.path() / "home";
  write(home / "Dropbox/.in/desk-drag.md", "# Filed by dragging\n");
  write(home / "Dropbox/projects/target/CLAUDE.md", "# target\n");
  write(home / ".varnholt-config.json", R"({"websocket_port": 8765, "watch_dirs": [")" +
                                            (home / "Dropbox/projects").string() + R"("]})");

  // The dashboard build, with the dragged item and the target row painted in colours found on
  // the screen below; nothing else of the page changes.
  const fs::path page = root.path() / "page";
  fs::copy(OSTREL_DASHBOARD_BUILD, page, fs::copy_options::recursive);
  std::ifstream in(page / "index.html");
  std::string html((std::istreambuf_iterator<char>(in)), {});
  html.replace(
      html.find("</head>"), 7,
      "<style>#inbox-section .chip{background:#ff00ff!important;color:#ff00ff!important}"
      "tr.row[data-path$=\"/target\"] td{background:#00ffff!important;color:#00ffff!important}"
      ".board .task{background:#ff00ff!important;color:#ff00ff!important}"
      ".board [data-column=\"refined\"]{background:#ffff00!important}"
      "</style></head>");
  std::ofstream(page / "index.html", std::ios::trunc) << html;

  SpawnOptions options;
  options.argv = {OSTREL_WATCHER_PATH};
  options.env = {{"HOME", home.string()}};
  options.out = options.err = Stdio::append_to_file;
  options.out_file = options.err_file = root.path() / "watcher.log";
  std::string error;
  auto watcher = ChildProcess::start(options, &error);
  ASSERT_TRUE(watcher) << error;
  // Stopped however the test ends: it holds the shared port.
  struct Stop {
    ChildProcess& child;
    ~Stop() { child.terminate(std::chrono::seconds(5)); }
  } stop_watcher{*watcher};
  ASSERT_TRUE(wait_until([] { return port_8765_in_use(); }));

  DesktopApp app(x, root.path());
  app.use_page(page);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_until([&] { return app.visible_window().has_value(); })) << app.stdout_text();

  const fs::path shot = fs::path(OSTREL_ARTIFACTS_DIR) / "desktop-board-drag.png";
  std::optional<Box> item, row;
  ASSERT_TRUE(wait_until([&] {
    if (!app.screenshot(shot)) return false;
    item = find_colour(app, shot, "#ff00ff");
    row = find_colour(app, shot, "#00ffff");
    return item && row;
  })) << app.stdout_text()
      << app.stderr_text();

  ProcessResult moved = drag(app, *item, *row);
  ASSERT_TRUE(moved.ok()) << moved.err;

  EXPECT_TRUE(wait_until(
      [&] { return fs::exists(home / "Dropbox/projects/target/.in/desk-drag.md"); }, 20s))
      << app.stdout_text() << app.stderr_text();
  EXPECT_FALSE(fs::exists(home / "Dropbox/.in/desk-drag.md"));

  // Open the row, found again (the inbox section above it has gone); its new card goes from
  // Unrefined to Refined.
  ASSERT_TRUE(wait_until([&] {
    if (!app.screenshot(shot)) return false;
    row = find_colour(app, shot, "#00ffff");
    return row && !find_colour(app, shot, "#ff00ff");
  }));
  ProcessResult click = app.x_command({"xdotool", "mousemove", std::to_string(row->x + 200),
                                       std::to_string(row->cy()), "click", "1"});
  ASSERT_TRUE(click.ok()) << click.err;
  std::optional<Box> card, refined;
  ASSERT_TRUE(wait_until([&] {
    if (!app.screenshot(shot)) return false;
    card = find_colour(app, shot, "#ff00ff");
    refined = find_colour(app, shot, "#ffff00");
    return card && refined;
  })) << read_text(root.path() / "watcher.log");
  moved = drag(app, *card, *refined);
  ASSERT_TRUE(moved.ok()) << moved.err;
  EXPECT_TRUE(wait_until(
      [&] { return fs::exists(home / "Dropbox/projects/target/.in/refined/desk-drag.md"); }, 20s))
      << app.stdout_text() << app.stderr_text();
  app.terminate_app(SIGTERM);
  app.wait_exit(20s);
}

}  // namespace
}  // namespace ostrel::desktop_test
