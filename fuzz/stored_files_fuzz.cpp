// The watcher's stored files as it reads them at start and at every scan: the configuration,
// the registry (with its recovery) and the history, each given the same bytes.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_target.h"
#include "watcher/registry.h"
#include "watcher/service_config.h"
#include "watcher/task_history.h"

namespace fs = std::filesystem;

namespace {

// A folder of its own, removed at exit.
struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "stored-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  const fs::path& dir = folder.path;
  for (const char* name : {"config.json", "projects.json", "projects-history.json"}) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ostrel::ServiceConfig config(dir / "config.json", dir);
  config.load();
  (void)ostrel::dump_file_json(config.get());
  ostrel::Registry previous = ostrel::load_projects(dir / "projects.json");
  (void)ostrel::group_projects(previous, true);
  ostrel::TaskHistory history(dir / "projects-history.json");
  history.load();
  (void)history.recent("x");
  // The copies kept of broken files would fill the folder over a long run.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
      fs::remove(entry.path());
  }
  return 0;
}
