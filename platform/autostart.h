#pragma once
// Starting the desktop app when the user logs in. The freedesktop way is an autostart entry: a
// desktop file in $XDG_CONFIG_HOME/autostart (~/.config/autostart when the variable is unset or
// not an absolute path), named like the app's own desktop file so that it stands for that app.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

inline constexpr const char* kAutostartEntryName = "com.quillfen.ostrel.desktop";

class Autostart {
 public:
  virtual ~Autostart() = default;
  // Whether the app is set to start at login.
  virtual bool enabled() = 0;
  // Sets the program `app` (an absolute path) to start at login, or stops it from starting.
  // Error text on failure; disabling what is not enabled succeeds.
  virtual std::optional<std::string> set_enabled(bool enabled,
                                                 const std::filesystem::path& app) = 0;
};

// The XDG autostart entry in `config_home`/autostart.
std::unique_ptr<Autostart> make_xdg_autostart(const std::filesystem::path& config_home);
// The backend for this system, in this process's environment.
std::unique_ptr<Autostart> make_autostart();

// $XDG_CONFIG_HOME when it holds an absolute path, otherwise <home>/.config.
std::filesystem::path xdg_config_home(const char* value, const std::filesystem::path& home);
// The text of the entry that starts `app`.
std::string autostart_entry_text(const std::filesystem::path& app);

}  // namespace ostrel
