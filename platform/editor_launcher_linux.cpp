// The editor found on PATH, looked up at every use: installing one needs no restart.
#include "core/process.h"
#include "platform/editor_launcher.h"

namespace ostrel {

namespace {

class PathEditorLauncher : public EditorLauncher {
 public:
  std::optional<std::string> editor() const override {
    for (const char* name : {"cursor", "code"}) {
      if (find_executable(name)) return name;
    }
    return std::nullopt;
  }

  Opened open(const std::filesystem::path& target) override {
    Opened opened{editor().value_or("xdg-open"), std::nullopt};
    SpawnOptions o;
    o.argv = {opened.program, target.string()};
    o.out = Stdio::null;
    o.err = Stdio::null;
    opened.error = start_detached(o);
    return opened;
  }
};

}  // namespace

std::unique_ptr<EditorLauncher> make_editor_launcher() {
  return std::make_unique<PathEditorLauncher>();
}

}  // namespace ostrel
