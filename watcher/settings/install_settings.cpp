// Plugs the settings, service-control, benchmark and feedback messages and the memory figures into
// the service.
#include <memory>

#include "core/paths.h"
#include "watcher/settings/benchmark_messages.h"
#include "watcher/settings/feedback.h"
#include "watcher/settings/memory_stats.h"
#include "watcher/settings/service_control.h"
#include "watcher/settings/settings_messages.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

void install_settings(VarnholtService& service, std::shared_ptr<SettingsPlatform> p) {
  Dispatcher& d = service.dispatcher();
  d.add(
      "get_settings",
      [p](const ojson& r, RequestContext& ctx) { return handle_get_settings(r, ctx, *p); },
      /*blocking=*/true);
  d.add(
      "save_settings", [p](const ojson& r, RequestContext&) { return handle_save_settings(r, *p); },
      /*blocking=*/true);
  d.add("set_menu_bar_visibility", handle_set_menu_bar_visibility);
  d.add("set_open_folder_on_move", handle_set_open_folder_on_move);
  d.add(
      "service_control",
      [p](const ojson& r, RequestContext&) { return handle_service_control(r, *p); },
      /*blocking=*/true);
  d.add(
      "get_benchmark_data",
      [p](const ojson& r, RequestContext&) { return handle_get_benchmark_data(r, *p); },
      /*blocking=*/true);
  d.add(
      "run_benchmark", [p](const ojson& r, RequestContext&) { return handle_run_benchmark(r, *p); },
      /*blocking=*/true);
  d.add(
      "submit_feedback",
      [p](const ojson& r, RequestContext&) { return handle_submit_feedback(r, *p); },
      /*blocking=*/true);
  service.snapshot_sources().set("memory_stats",
                                 [p] { return memory_stats_object(p->memory.sample()); });
}

void install_settings(VarnholtService& service) {
  // Until main hands a platform bundle down, the handlers own this machine's objects.
  struct Owned {
    std::unique_ptr<ServiceManager> services = make_service_manager();
    std::unique_ptr<MemoryProbe> memory = make_memory_probe();
    SettingsPlatform view{*services, *memory, home_dir(), service_folder()};
  };
  auto owned = std::make_shared<Owned>();
  install_settings(service, std::shared_ptr<SettingsPlatform>(owned, &owned->view));
}

}  // namespace ostrel
