// The Cursor application through `open -a`, given 5 seconds to hand the file over.
#include <chrono>

#include "core/paths.h"
#include "core/process.h"
#include "platform/editor_launcher.h"

namespace ostrel {

namespace {

class CursorAppLauncher : public EditorLauncher {
 public:
  std::optional<std::string> editor() const override {
    // Both the system and the per-user Applications folders count. The error_code form makes an
    // unreadable folder count as no Cursor.
    for (const auto& folder :
         {std::filesystem::path("/Applications"), home_dir() / "Applications"}) {
      std::error_code ec;
      if (std::filesystem::exists(folder / "Cursor.app", ec)) return "Cursor";
    }
    return std::nullopt;
  }

  Opened open(const std::filesystem::path& target) override {
    ProcessOptions o;
    o.argv = {"open", "-a", "Cursor", target.string()};
    // Unlike the Linux launcher, this waits for open to finish, bounded by five seconds.
    o.timeout = std::chrono::seconds(5);
    ProcessResult r = run_process(o);
    Opened opened{"Cursor", std::nullopt};
    // The result's error text wins; when it is empty, the process's err output explains the
    // failure.
    if (!r.ok()) opened.error = r.error.empty() ? r.err : r.error;
    return opened;
  }
};

}  // namespace

std::unique_ptr<EditorLauncher> make_editor_launcher() {
  return std::make_unique<CursorAppLauncher>();
}

}  // namespace ostrel
