/*
 * Describes the three application menus as data and maps the ids of the app's own items to page
 * event names. Entries of a role kind, such as about, undo or copy, carry an empty id and are told
 * apart by their kind.
 */
#include "src-shell/app_menu.h"

#include <utility>

namespace ostrel {

namespace {

// Items without a shortcut simply leave out the accelerator.
MenuEntry item(const char* id, const char* label, const char* accelerator = "") {
  return {MenuEntry::Kind::item, id, label, accelerator};
}

MenuEntry separator() {
  return {MenuEntry::Kind::separator, "", "", ""};
}

}  // namespace

std::vector<Menu> app_menu() {
  using K = MenuEntry::Kind;
  return {
      {"Ostrel",
       {{K::about, "", "About Ostrel", ""},
        separator(),
        item("preferences", "Preferences\u2026", "CmdOrCtrl+,"),
        item("open-in-browser", "Open in Browser"),
        separator(),
        item("quit", "Quit Ostrel", "CmdOrCtrl+Q")}},
      {"Edit",
       {{K::undo, "", "Undo", "CmdOrCtrl+Z"},
        {K::redo, "", "Redo", "CmdOrCtrl+Shift+Z"},
        separator(),
        {K::cut, "", "Cut", "CmdOrCtrl+X"},
        {K::copy, "", "Copy", "CmdOrCtrl+C"},
        {K::paste, "", "Paste", "CmdOrCtrl+V"},
        {K::select_all, "", "Select All", "CmdOrCtrl+A"}}},
      {"Actions",
       {item("new-project", "New Project\u2026", "CmdOrCtrl+N"),
        item("add-existing-project", "Add Existing Project\u2026"),
        item("scan-projects", "Scan for Projects\u2026"),
        item("broadcast-prompt", "Broadcast Prompt\u2026"), separator(),
        item("check-speed", "Check Speed")}},
  };
}

std::optional<std::string> menu_event(const std::string& id) {
  // The lookup is linear and case-sensitive, so "Preferences" finds nothing. Quit and
  // open-in-browser are left out of the table, which makes them give nullopt like unknown ids.
  static const std::pair<const char*, const char*> events[] = {
      {"preferences", "ostrel:settings"},
      {"new-project", "ostrel:new-project"},
      {"add-existing-project", "ostrel:add-existing-project"},
      {"scan-projects", "ostrel:scan-projects"},
      {"broadcast-prompt", "ostrel:broadcast-prompt"},
      {"check-speed", "ostrel:check-speed"},
  };
  for (const auto& [item_id, event] : events)
    if (id == item_id) return std::string(event);
  return std::nullopt;
}

}  // namespace ostrel
