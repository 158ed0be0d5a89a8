#pragma once
// Opens a folder or an editor workspace file in the user's code editor, without waiting for it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class EditorLauncher {
 public:
  virtual ~EditorLauncher() = default;

  struct Opened {
    std::string program;               // what opened it ("cursor", "code", "xdg-open", ...)
    std::optional<std::string> error;  // why it could not be opened
  };
  // The code editor this machine has, or nullopt when only a generic opener is left.
  virtual std::optional<std::string> editor() const = 0;
  // Opens `target` (an absolute path) and returns once the opener has started.
  virtual Opened open(const std::filesystem::path& target) = 0;
};

// The backend the build picked for this system: on Linux `cursor` when on PATH, else `code`, else
// `xdg-open` (editor_launcher_linux.cpp); on macOS `open -a Cursor` (editor_launcher_macos.cpp).
// It holds no state: one object serves every thread.
std::unique_ptr<EditorLauncher> make_editor_launcher();

}  // namespace ostrel
