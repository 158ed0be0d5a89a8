/*
 * Pins the whole menu layout as one string and checks the page event of every item id, including
 * the ids that must have none.
 */
#include "src-shell/app_menu.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Flattens the menus to one line each: a separator becomes " |" and every other entry
// "[id|label|accelerator]", so role entries show as "[|Undo|...]" because their id is empty.
std::string describe(const std::vector<Menu>& menus) {
  std::string out;
  for (const auto& menu : menus) {
    out += menu.label + ":";
    for (const auto& e : menu.entries) {
      if (e.kind == MenuEntry::Kind::separator) {
        out += " |";
        continue;
      }
      out += " [" + e.id + "|" + e.label + "|" + e.accelerator + "]";
    }
    out += "\n";
  }
  return out;
}

TEST(AppMenu, ItemsLabelsAndAccelerators) {
  EXPECT_EQ(describe(app_menu()),
            "Ostrel: [|About Ostrel|] | [preferences|Preferences\u2026|CmdOrCtrl+,] "
            "[open-in-browser|Open in Browser|] | [quit|Quit Ostrel|CmdOrCtrl+Q]\n"
            "Edit: [|Undo|CmdOrCtrl+Z] [|Redo|CmdOrCtrl+Shift+Z] | [|Cut|CmdOrCtrl+X] "
            "[|Copy|CmdOrCtrl+C] [|Paste|CmdOrCtrl+V] [|Select All|CmdOrCtrl+A]\n"
            "Actions: [new-project|New Project\u2026|CmdOrCtrl+N] "
            "[add-existing-project|Add Existing Project\u2026|] "
            "[scan-projects|Scan for Projects\u2026|] [broadcast-prompt|Broadcast Prompt\u2026|] | "
            "[check-speed|Check Speed|]\n");
}

TEST(AppMenu, PageEventsOfTheItems) {
  const std::pair<const char*, const char*> cases[] = {
      {"preferences", "ostrel:settings"},
      {"new-project", "ostrel:new-project"},
      {"add-existing-project", "ostrel:add-existing-project"},
      {"scan-projects", "ostrel:scan-projects"},
      {"broadcast-prompt", "ostrel:broadcast-prompt"},
      {"check-speed", "ostrel:check-speed"},
  };
  for (const auto& [id, event] : cases) EXPECT_EQ(menu_event(id), event) << id;
  // Items the app handles itself, a wrongly cased id and the empty id must all give nullopt.
  for (const char* id : {"quit", "open-in-browser", "Preferences", ""})
    EXPECT_FALSE(menu_event(id)) << id;
}

}  // namespace
}  // namespace ostrel
