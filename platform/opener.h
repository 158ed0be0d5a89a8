#pragma once
// Opens a file, folder or URL with the user's default application, without waiting for it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the opener on `target` and returns at once; an error text when it could not be started.
  virtual std::optional<std::string> open(const std::string& target) = 0;
};

// `xdg-open target`, the freedesktop way.
std::unique_ptr<Opener> make_xdg_opener();
// `open target`, as on macOS.
std::unique_ptr<Opener> make_macos_opener();
// The backend for this system.
std::unique_ptr<Opener> make_opener();

}  // namespace ostrel
