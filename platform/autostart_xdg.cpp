/*
 * Writes and removes the freedesktop autostart entry. make_autostart resolves the config folder
 * from XDG_CONFIG_HOME and the home folder. To enable, XdgAutostart checks the program path,
 * creates the autostart folder and writes the text of autostart_entry_text, whose Exec value comes
 * from exec_argument. enabled() asks entry_exists about the entry path.
 */
#include <cstdlib>
#include <system_error>

#include "core/file_io.h"
#include "core/paths.h"
#include "platform/autostart.h"

namespace ostrel {

namespace {

// A path as one argument of an Exec key: quoted when it holds a reserved character, with the
// quoting escapes doubled because the value itself is an escaped string.
std::string exec_argument(const std::string& path) {
  std::string out;
  bool quote = false;
  for (char c : path) {
    // '%' starts a field code in Exec, so a literal one is written as "%%"; it does not force
    // quoting.
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (std::string_view(" \"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) quote = true;
    if (c == '\\')
      out += "\\\\\\\\";  // one backslash: escaped for the quoting, then for the string
    else if (c == '"' || c == '`' || c == '$')
      out += "\\\\" + std::string(1, c);
    else
      out += c;
  }
  // Example: "/opt/my app" holds a space, so it comes back wrapped in double quotes. "/opt/x$y"
  // becomes a quoted /opt/x, then two backslashes, then $y.
  return quote ? "\"" + out + "\"" : out;
}

class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(fs::path entry) : entry_(std::move(entry)) {}

  bool enabled() override { return entry_exists(entry_); }

  std::optional<std::string> set_enabled(bool enabled, const fs::path& app) override {
    std::error_code ec;
    if (!enabled) {
      // With an error_code, removing a missing file is not an error, so disabling twice succeeds.
      fs::remove(entry_, ec);
      if (ec) return "Could not remove " + entry_.string() + ": " + ec.message();
      return std::nullopt;
    }
    if (!app.is_absolute()) return "Not an absolute path: " + app.string();
    // The bytes are read as unsigned, so UTF-8 bytes of 0x80 and up are not taken as negative and
    // refused.
    for (unsigned char c : app.string())
      if (c < 0x20) return "A path with control characters cannot start at login: " + app.string();
    fs::create_directories(entry_.parent_path(), ec);
    if (ec) return "Could not create " + entry_.parent_path().string() + ": " + ec.message();
    return write_file_atomic(entry_, autostart_entry_text(app));
  }

 private:
  fs::path entry_;
};

}  // namespace

fs::path xdg_config_home(const char* value, const fs::path& home) {
  // Only an absolute value counts. An empty, relative or unset value falls back: "relative/cfg"
  // with home /home/u gives /home/u/.config.
  if (value && *value == '/') return fs::path(value);
  return home / ".config";
}

std::string autostart_entry_text(const fs::path& app) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ostrel\n"
         "Comment=Personal inbox manager\n"
         "Exec=" +
         exec_argument(app.string()) +
         "\n"
         "Icon=com.quillfen.ostrel\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::unique_ptr<Autostart> make_xdg_autostart(const fs::path& config_home) {
  return std::make_unique<XdgAutostart>(config_home / "autostart" / kAutostartEntryName);
}

std::unique_ptr<Autostart> make_autostart() {
  return make_xdg_autostart(xdg_config_home(std::getenv("XDG_CONFIG_HOME"), home_dir()));
}

}  // namespace ostrel
