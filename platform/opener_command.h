#pragma once
// An Opener that runs one program with the target as its only argument, detached and reaped.
#include <string>

#include "platform/opener.h"

namespace ostrel {

class CommandOpener : public Opener {
 public:
  explicit CommandOpener(std::string program) : program_(std::move(program)) {}
  std::optional<std::string> open(const std::string& target) override;

 private:
  std::string program_;
};

}  // namespace ostrel
