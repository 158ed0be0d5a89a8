/*
 * Stores tags in the `user.xdg.tags` extended attribute as one comma-separated value. get() asks
 * for the size, reads the value, retries if it grew in between, then splits on commas, drops empty
 * pieces and a trailing zero byte, and sorts. set() joins the non-empty tags with commas and
 * writes them, or removes the attribute when nothing remains.
 */
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "platform/finder_tags.h"

namespace ostrel {

namespace {

constexpr const char* kAttribute = "user.xdg.tags";

class XattrFinderTags : public FinderTags {
 public:
  std::vector<std::string> get(const std::filesystem::path& path) override {
    std::vector<std::string> tags;
    std::string value;
    // The attribute may grow between the size query and the read; try a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A size of zero or an error (no attribute, no support, missing path) gives no tags.
      ssize_t size = ::getxattr(path.c_str(), kAttribute, nullptr, 0);
      if (size <= 0) return tags;
      value.resize(static_cast<std::size_t>(size));
      ssize_t got = ::getxattr(path.c_str(), kAttribute, value.data(), value.size());
      if (got >= 0) {
        value.resize(static_cast<std::size_t>(got));
        break;
      }
      // ERANGE means the value grew after the size query, so the next attempt asks again. After
      // three such misses `value` is empty and the split below yields no tags.
      if (errno != ERANGE) return tags;
      value.clear();
    }
    std::size_t start = 0;
    while (start <= value.size()) {
      auto comma = value.find(',', start);
      std::string name =
          value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      // A piece may end in a zero byte, as in "Work,Client\0", which gives "Work" and "Client".
      if (!name.empty() && name.back() == '\0') name.pop_back();
      if (!name.empty()) tags.push_back(name);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    std::sort(tags.begin(), tags.end());
    return tags;
  }

  bool set(const std::filesystem::path& path, const std::vector<std::string>& tags) override {
    std::string value;
    for (const auto& t : tags) {
      // Empty tags are skipped, since they would vanish on reading anyway: {"", "a"} stores "a",
      // and {""} removes the attribute.
      if (t.empty()) continue;
      if (!value.empty()) value += ',';
      value += t;
    }
    int rc;
    if (value.empty()) {
      rc = ::removexattr(path.c_str(), kAttribute);
      // Removing an attribute that is not there counts as success.
      if (rc != 0 && errno == ENODATA) rc = 0;
    } else {
      rc = ::setxattr(path.c_str(), kAttribute, value.data(), value.size(), 0);
    }
    if (rc != 0) {
      log_error("Failed to set Finder tags for " + path.string() + ": " + std::strerror(errno));
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<FinderTags> make_xattr_finder_tags() {
  return std::make_unique<XattrFinderTags>();
}

std::unique_ptr<FinderTags> make_finder_tags() {
  return make_xattr_finder_tags();
}

}  // namespace ostrel
