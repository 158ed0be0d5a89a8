// Stand-in for the macOS `mdls` and `xattr` tools in tests, chosen by the name it is run as.
// Tags live as binary property lists in $FAKE_FINDER_TAGS_DIR, one file per tagged path.
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string state_file(const std::string& path) {
  const char* dir = std::getenv("FAKE_FINDER_TAGS_DIR");
  std::string key = path;
  for (char& c : key) {
    if (c == '/') c = '%';
  }
  return std::string(dir ? dir : ".") + "/" + key;
}

int run_xattr(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "-wx") != 0 ||
      std::strcmp(argv[2], "com.apple.metadata:_kMDItemUserTags") != 0) {
    std::cerr << "xattr: unexpected arguments\n";
    return 2;
  }
  if (std::getenv("FAKE_XATTR_FAIL")) {
    std::cerr << "xattr: [Errno 1] Operation not permitted\n";
    return 1;
  }
  std::string hex = argv[3], bin;
  if (hex.size() % 2) return 3;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bin += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  plist_t root = nullptr;
  plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &root);
  bool ok = root && plist_get_node_type(root) == PLIST_ARRAY;
  for (uint32_t i = 0; ok && i < plist_array_get_size(root); ++i) {
    ok = plist_get_node_type(plist_array_get_item(root, i)) == PLIST_STRING;
  }
  if (root) plist_free(root);
  if (!ok) {
    std::cerr << "xattr: not a binary property list of texts\n";
    return 4;
  }
  std::ofstream(state_file(argv[4]), std::ios::binary) << bin;
  return 0;
}

int run_mdls(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "-name") != 0 ||
      std::strcmp(argv[2], "kMDItemUserTags") != 0 || std::strcmp(argv[3], "-raw") != 0) {
    std::cerr << "mdls: unexpected arguments\n";
    return 2;
  }
  if (const char* raw = std::getenv("FAKE_MDLS_OUTPUT")) {
    std::cout << raw;
    return 0;
  }
  std::ifstream in(state_file(argv[4]), std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  std::string bin = buf.str();
  plist_t root = nullptr;
  if (!bin.empty()) plist_from_bin(bin.data(), static_cast<uint32_t>(bin.size()), &root);
  if (!root) {
    std::cout << "(null)";
    return 0;
  }
  std::cout << "(\n";
  uint32_t n = plist_array_get_size(root);
  for (uint32_t i = 0; i < n; ++i) {
    char* s = nullptr;
    plist_get_string_val(plist_array_get_item(root, i), &s);
    std::string name = s ? s : "";
    std::free(s);
    bool quote = name.find(' ') != std::string::npos;
    std::cout << "    " << (quote ? "\"" + name + "\"" : name) << (i + 1 < n ? "," : "") << "\n";
  }
  std::cout << ")";
  plist_free(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  std::string base = self.substr(self.find_last_of('/') + 1);
  if (base == "xattr") return run_xattr(argc, argv);
  if (base == "mdls") return run_mdls(argc, argv);
  std::cerr << "run me as mdls or xattr\n";
  return 2;
}
