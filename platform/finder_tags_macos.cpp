// The tags backend of macOS: the system's own `mdls` and `xattr` tools.
#include "platform/finder_tags.h"

namespace ostrel {

std::unique_ptr<FinderTags> make_finder_tags() {
  return make_mdls_finder_tags();
}

}  // namespace ostrel
