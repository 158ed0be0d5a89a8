/*
 * Uses mdfind on macOS; the home folder is not needed.
 */
#include "platform/file_search.h"

namespace ostrel {

std::unique_ptr<FileSearch> make_file_search(const std::filesystem::path&) {
  return make_mdfind_file_search();
}

}  // namespace ostrel
