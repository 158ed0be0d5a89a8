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

// The backend the build picked for this system: `xdg-open target` (opener_xdg.cpp) or, on macOS,
// `open target` (opener_macos.cpp). It holds no state: one object serves every thread.
std::unique_ptr<Opener> make_opener();

}  // namespace ostrel
