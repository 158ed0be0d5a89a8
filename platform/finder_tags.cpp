#include "platform/finder_tags.h"

namespace ostrel {

std::unique_ptr<FinderTags> make_finder_tags() {
#ifdef __APPLE__
  return make_mdls_finder_tags();
#else
  return make_xattr_finder_tags();
#endif
}

namespace {
// The backends hold no state, so one instance serves every thread.
FinderTags& shared_backend() {
  static const std::unique_ptr<FinderTags> backend = make_finder_tags();
  return *backend;
}
}  // namespace

std::vector<std::string> get_finder_tags(const std::filesystem::path& path) {
  return shared_backend().get(path);
}

bool set_finder_tags(const std::filesystem::path& path, const std::vector<std::string>& tags) {
  return shared_backend().set(path, tags);
}

}  // namespace ostrel
