// The settings, service-control, benchmark and feedback handlers as rows of the message table
// take them, and the memory figures and configuration errors of every push.
#include <memory>

#include "core/config.h"
#include "core/filter_file.h"
#include "core/paths.h"
#include "watcher/request_context.h"
#include "watcher/settings/benchmark_messages.h"
#include "watcher/settings/feedback.h"
#include "watcher/settings/memory_stats.h"
#include "watcher/settings/service_control.h"
#include "watcher/settings/settings_messages.h"
#include "watcher/settings/settings_platform.h"
#include "watcher/varnholt_service.h"

namespace ostrel {

namespace {

// Every configuration file that could not be read, one per line; null when all of them read. The
// dashboard shows it until the file is mended.
ojson config_error_text(VarnholtService& service) {
  // Starts from the service's own load error, which may be empty, and appends one line for each
  // further file that fails. The lambda puts a newline only between entries, so a single error has
  // no leading newline.
  std::string text = service.config_load_error();
  auto add = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
  const std::filesystem::path home = service.settings()->home;
  const std::filesystem::path router = home / ".ostrel-config.json";
  JsonFileRead read = read_json_file(router);
  // A missing router file is not an error. A read that yields no value gives the described parse
  // or read error. Only a read that succeeds but holds a non-object adds the second kind of line,
  // so the two lines never both appear.
  if (!read.missing && !read.value) add(describe_config_error(router, read.error));
  if (read.value && !read.value->is_object()) add(router.string() + ": not a JSON object");
  const std::filesystem::path filters = home / ".claude" / "inbox-filters.yaml";
  FilterFileRead rules = read_filter_file(filters);
  if (rules.status == FilterFileStatus::error) add(filters.string() + ": " + rules.error);
  // When nothing failed, the snapshot carries JSON null rather than an empty string.
  if (text.empty()) return nullptr;
  return text;
}

SettingsPlatform settings_platform(RequestContext& ctx) {
  // Holds references into the request's platform objects, so the struct is valid only while the
  // context lives. Each of these pointers is dereferenced and must be set.
  return SettingsPlatform{*ctx.platform.services, *ctx.platform.memory, *ctx.platform.processes,
                          ctx.settings().home,
                          service_folder()};
}

}  // namespace

// Each wrapper builds the platform for this one request and forwards to the testable overload.
// Only get_settings also passes the context, because it reads the watcher configuration and the
// autostart object.
HandlerResult handle_get_settings(const ojson& request, RequestContext& ctx) {
  SettingsPlatform p = settings_platform(ctx);
  return handle_get_settings(request, ctx, p);
}

HandlerResult handle_save_settings(const ojson& request, RequestContext& ctx) {
  SettingsPlatform p = settings_platform(ctx);
  return handle_save_settings(request, p);
}

HandlerResult handle_service_control(const ojson& request, RequestContext& ctx) {
  SettingsPlatform p = settings_platform(ctx);
  return handle_service_control(request, p);
}

HandlerResult handle_get_benchmark_data(const ojson& request, RequestContext& ctx) {
  SettingsPlatform p = settings_platform(ctx);
  return handle_get_benchmark_data(request, p);
}

HandlerResult handle_run_benchmark(const ojson& request, RequestContext& ctx) {
  SettingsPlatform p = settings_platform(ctx);
  return handle_run_benchmark(request, p);
}

HandlerResult handle_submit_feedback(const ojson& request, RequestContext& ctx) {
  SettingsPlatform p = settings_platform(ctx);
  return handle_submit_feedback(request, p);
}

void install_settings(VarnholtService& service) {
  // The raw probe pointer and the captured service reference tie both snapshot sources to the
  // service's lifetime. Each snapshot call samples memory and reads both files again.
  MemoryProbe* memory = service.platform().memory.get();
  service.snapshot_sources().set("memory_stats",
                                 [memory] { return memory_stats_object(memory->sample()); });
  service.snapshot_sources().set("config_error", [&service] { return config_error_text(service); });
}

}  // namespace ostrel
