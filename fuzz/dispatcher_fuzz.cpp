// The watcher's message dispatcher with every handler installed, in a home folder of its own
// holding a repository, given each input as one client message ("@HOME@" in it stands for that
// folder, so seeds can name the files there). The reply is printed as it would be sent;
// follow-ups (scans, broadcasts) are not run.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "fuzz/fuzz_target.h"
#include "platform/platform.h"
#include "watcher/dispatcher.h"
#include "watcher/message_table.h"
#include "watcher/varnholt_service.h"

namespace fs = std::filesystem;

namespace {

// Handlers that start other programs (the opener, the editor, the agent, the service manager,
// the benchmark, the completion script), signal the router or write into the service folder are
// left out.
const std::set<std::string> kStartsPrograms = {
    "open_path",          "get_settings",           "service_control",
    "run_benchmark",      "submit_feedback",        "route_inbox_items",
    "move_reminder_item", "set_start_at_login",     "open_inbox_filters",
    "broadcast_prompt",   "create_workspace",       "launch_refine_workspace",
    "open_in_cursor",     "set_auto_refine_feature", "set_auto_refine_paused"};

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The service and its home folder, removed at exit.
struct FuzzHome {
  fs::path home;
  std::unique_ptr<ostrel::VarnholtService> service;

  FuzzHome() {
    std::string tmpl = (fs::temp_directory_path() / "dispatcher-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    write_file(home / "Projects" / "app" / "CLAUDE.md", "# app\n");
    write_file(home / "Projects" / "app" / ".in" / "task.md", "# Task\n**Readiness:** unrefined\n");
    write_file(home / "Dropbox" / ".in" / "note.md", "# Note\n");
    write_file(home / "Desktop" / "shot.png", "png");
    write_file(
        home / ".varnholt-config.json",
        R"({"watch_dirs": [")" + (home / "Projects").string() + R"("], "websocket_port": 1})");
    service = std::make_unique<ostrel::VarnholtService>(
        ostrel::make_platform(), ostrel::message_table(), home / ".varnholt-config.json");
  }
  ~FuzzHome() {
    service.reset();
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHome fuzz_home;
  ostrel::VarnholtService& svc = *fuzz_home.service;
  std::string text(fuzz_text(data, size));
  const std::string home = fuzz_home.home.string();
  for (auto at = text.find("@HOME@"); at != std::string::npos;
       at = text.find("@HOME@", at + home.size()))
    text.replace(at, 6, home);
  static const ostrel::Dispatcher dispatcher(ostrel::message_table());
  auto call = dispatcher.prepare(text);
  if (!call || kStartsPrograms.count(call->type)) return 0;
  ostrel::RequestContext ctx(svc, svc.platform(), "127.0.0.1:1");
  ostrel::Dispatcher::Outcome outcome = ostrel::Dispatcher::invoke(*call, ctx);
  if (outcome.result.reply) (void)ostrel::dump_message(*outcome.result.reply);
  return 0;
}
