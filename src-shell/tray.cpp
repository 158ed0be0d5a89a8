/*
 * The tray menu and its controller: the controller puts the menu on the icon, connects the socket,
 * greys the pause switches while the watcher is unreachable, turns switch clicks into watcher
 * requests and sets checkmarks only from what the watcher's messages report. kSwitches ties each
 * switch's menu id to its request type, reply type and snapshot key, so both directions are driven
 * by one table. Incoming text is parsed keeping only the top-level keys the tray reads, and the
 * icon's visibility comes from the watcher's configuration file.
 */
#include "src-shell/tray.h"

#include "core/file_io.h"
#include "core/json.h"

namespace ostrel {

namespace {

// A pause switch: the request that sets it, the reply that reports it, its snapshot key.
struct PauseSwitch {
  const char* item;
  const char* request;
  const char* reply;
  const char* snapshot_key;
};

// One row per switch; chosen matches rows by menu id, and received matches them by snapshot key or
// reply type.
constexpr PauseSwitch kSwitches[] = {
    {"pause-reminders", "set_pause_reminders", "pause_state_reminders", "paused_reminders"},
    {"pause-inbox-routing", "set_pause_inbox_routing", "pause_state_inbox_routing",
     "paused_inbox_routing"},
};

// The top-level keys the tray reads; the rest of a snapshot (every project) is skipped unbuilt.
std::optional<ojson> parse_tray_fields(const std::string& text) {
  // Keeps "type", "paused" and each switch's snapshot key; every other top-level key is dropped.
  auto wanted = [](const std::string& key) {
    if (key == "type" || key == "paused") return true;
    for (const auto& s : kSwitches)
      if (key == s.snapshot_key) return true;
    return false;
  };
  try {
    // Returning false for a key at depth 1 drops that key and its whole value, so
    // {"type":"initial","projects":[...],"paused_reminders":true} becomes
    // {"type":"initial","paused_reminders":true}, and a paused_reminders inside a project never
    // reaches the switches.
    ojson message = ojson::parse(text, [&](int depth, ojson::parse_event_t event, ojson& parsed) {
      if (depth == 1 && event == ojson::parse_event_t::key)
        return parsed.is_string() && wanted(parsed.get<std::string>());
      return true;
    });
    // A parse error ("not json") or a top-level value that is not an object ("[1,2]") both give
    // nullopt, which received ignores.
    if (message.is_object()) return message;
  } catch (const ojson::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::vector<TrayMenuItem> tray_menu() {
  using Kind = TrayMenuItem::Kind;
  return {
      {Kind::item, "show", "Show Ostrel"},
      {Kind::separator, "", ""},
      {Kind::check, "pause-reminders", "Pause Reminders Import"},
      {Kind::check, "pause-inbox-routing", "Pause Inbox Routing"},
      {Kind::separator, "", ""},
      {Kind::item, "quit", "Quit Ostrel"},
  };
}

bool tray_icon_wanted(const std::filesystem::path& watcher_config) {
  // At most 1 MiB (1 << 20 bytes) is read, and a failed read keeps the icon shown.
  TextRead read = read_text_file(watcher_config, 1 << 20);
  if (!read.ok()) return true;
  auto config = parse_json(read.content);
  // Content that does not parse, or is not an object (such as [false]), also leaves the icon
  // shown.
  return config && config->is_object() ? json_bool(*config, "show_menu_bar_icon", true) : true;
}

TrayController::TrayController(TrayIcon& icon, MessageSocket& socket, Actions actions)
    : icon_(icon), socket_(socket), actions_(std::move(actions)) {}

void TrayController::start() {
  icon_.set_menu(tray_menu(), [this](const std::string& id, bool checked) { chosen(id, checked); });
  // The switches are greyed before the socket starts, so they stay disabled until the opened
  // handler runs.
  set_connected(false);
  socket_.start({[this] { set_connected(true); },
                 [this](const std::string& text) { received(text); },
                 [this] { set_connected(false); }});
}

void TrayController::set_icon_wanted(bool wanted) {
  icon_.set_visible(wanted);
}

void TrayController::set_connected(bool connected) {
  for (const auto& s : kSwitches) icon_.set_enabled(s.item, connected);
}

// Show and quit also reach the switch loop below, where no row matches them, so they send nothing.
void TrayController::chosen(const std::string& id, bool checked) {
  if (id == "show") {
    if (actions_.show_window) actions_.show_window();
  } else if (id == "quit") {
    if (actions_.quit) actions_.quit();
  }
  for (const auto& s : kSwitches) {
    if (id != s.item) continue;
    // The switch shows what the watcher reports, so it keeps its state until the reply.
    icon_.set_checked(s.item, paused_[s.item]);
    ojson request = ojson::object();
    request["type"] = s.request;
    request["paused"] = checked;
    socket_.send(request.dump());
  }
}

void TrayController::received(const std::string& text) {
  auto message = parse_tray_fields(text);
  if (!message) return;
  const std::string type = json_string(*message, "type");
  const bool snapshot = type == "initial" || type == "update";
  for (const auto& s : kSwitches) {
    // Snapshots ("initial", "update") read the switch's snapshot key; this switch's own reply
    // reads "paused"; any other type, such as "auto_refine_status", leaves the switch alone. So
    // {"type":"pause_state_inbox_routing","paused":true} sets only the inbox-routing switch.
    const char* key = snapshot ? s.snapshot_key : type == s.reply ? "paused" : nullptr;
    if (!key) continue;
    auto it = message->find(key);
    if (it == message->end() || !it->is_boolean()) continue;  // kept when absent
    paused_[s.item] = it->get<bool>();
    icon_.set_checked(s.item, paused_[s.item]);
  }
}

}  // namespace ostrel
