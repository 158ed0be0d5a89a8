/*
 * Serves the two benchmark messages from files in the service folder. Both read the results list
 * through read_results, where a missing file is an empty list and an unreadable or non-list file
 * is an error. Running resolves the requested name to a program through scripts/benchmarks.json,
 * runs it blocking with the service folder as working directory, then rereads the results and
 * returns their last entry with the program's output.
 */
#include "watcher/settings/benchmark_messages.h"

#include "core/encoding.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/process.h"
#include "core/utf8_text.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kBenchmarkLimit{150};

struct Results {
  ojson list = ojson::array();
  std::optional<std::string> error;
};

Results read_results(const fs::path& service_folder) {
  Results r;
  JsonFileRead read = read_json_file(service_folder / ".ostrel-benchmarks.json");
  // No results yet is not an error: an empty list with no error text.
  if (read.missing) return r;
  if (!read.value) {
    r.error = read.error;
  } else if (!read.value->is_array()) {
    r.error = ".ostrel-benchmarks.json does not hold a list";
  } else {
    r.list = *read.value;
  }
  return r;
}

// The program of a named benchmark, or the reason there is none.
std::optional<fs::path> benchmark_program(const fs::path& service_folder, const std::string& name,
                                          std::string& why) {
  // Set first so every early return carries a reason; an improper name, an unmapped name or an
  // empty mapping all give this one.
  why = "Unknown benchmark: " + name;
  if (!is_plain_name(name)) return std::nullopt;
  fs::path scripts = service_folder / "scripts";
  JsonFileRead list = read_json_file(scripts / "benchmarks.json");
  if (!list.value || !list.value->is_object()) {
    if (!list.missing) why = "Cannot read scripts/benchmarks.json: " + list.error;
    return std::nullopt;
  }
  std::string file = json_string(*list.value, name.c_str());
  // The mapped file must pass the same is_plain_name check as the requested name before it is
  // joined to scripts/.
  if (file.empty() || !is_plain_name(file)) return std::nullopt;
  if (!fs::is_regular_file(scripts / file)) {
    why = "Benchmark program missing: scripts/" + file;
    return std::nullopt;
  }
  return scripts / file;
}

ojson benchmark_reply(bool success, const std::string& output, ojson result) {
  ojson reply = make_reply("benchmark_result");
  reply["success"] = success;
  reply["output"] = output;
  reply["result"] = std::move(result);
  return reply;
}

}  // namespace

HandlerResult handle_get_benchmark_data(const ojson&, SettingsPlatform& platform) {
  Results r = read_results(platform.service_folder);
  ojson reply = make_reply("benchmark_data");
  reply["success"] = !r.error;
  // On an error the results are an empty list, never the partial content.
  reply["results"] = r.error ? ojson::array() : r.list;
  if (r.error) reply["error"] = *r.error;
  return HandlerResult::of(std::move(reply));
}

HandlerResult handle_run_benchmark(const ojson& request, SettingsPlatform& platform) {
  auto given = request.find("name");
  // Only an absent key takes "pipeline"; a given name is used as it is, and benchmark_program then
  // checks it.
  std::string name = given == request.end() ? "pipeline" : json_string(request, "name");
  std::string why;
  auto program = benchmark_program(platform.service_folder, name, why);
  if (!program) return HandlerResult::of(benchmark_reply(false, why, ojson::object()));

  log_info("Running benchmark " + name);
  ProcessOptions options;
  options.argv = {program->string()};
  options.cwd = platform.service_folder;
  options.timeout = kBenchmarkLimit;
  ProcessResult r = run_process(options);
  // A timeout is checked before a failed start, so it gets its own message and no error is logged.
  if (r.timed_out) {
    return HandlerResult::of(benchmark_reply(
        false, "Benchmark timed out after " + std::to_string(kBenchmarkLimit.count()) + " seconds",
        ojson::object()));
  }
  if (!r.started) {
    log_error("Error running benchmark: " + r.error);
    return HandlerResult::of(benchmark_reply(false, r.error, ojson::object()));
  }
  // The results are reread after the run so the last entry is the newest one; an unreadable or
  // empty list gives an empty object.
  Results results = read_results(platform.service_folder);
  ojson last = results.list.empty() ? ojson::object() : results.list.back();
  // Success needs exit code 0; the output is made valid UTF-8 and trimmed even when the run
  // failed.
  return HandlerResult::of(benchmark_reply(r.exit_code == 0, trim(sanitize_utf8(r.out)), last));
}

}  // namespace ostrel
