// The Debian package of the build, as `make package` makes it: its dependencies name the package
// of every library the programs link, and it holds what the installed app needs at /usr.
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/process.h"

namespace ostrel {
namespace {

using ::testing::Contains;

// The ten-minute limit leaves room for the packaging script, which this test runs through the same
// helper.
ProcessResult run(std::vector<std::string> argv) {
  ProcessOptions options;
  options.argv = std::move(argv);
  options.timeout = std::chrono::minutes(10);
  return run_process(options);
}

// getline drops each newline, so text ending in a newline yields no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Package names in a Depends field: "libc6 (>= 2.34), libx1 | liby2" -> libc6, libx1, liby2.
std::set<std::string> depends_names(const std::string& field) {
  std::set<std::string> names;
  std::string alternatives = field;
  // Turning each | into a comma lets the split below treat every alternative as its own entry.
  for (char& c : alternatives)
    if (c == '|') c = ',';
  std::istringstream in(alternatives);
  for (std::string part; std::getline(in, part, ',');) {
    // Blank pieces are skipped, and leading spaces and newlines dropped, before a name is read.
    size_t start = part.find_first_not_of(" \n");
    if (start == std::string::npos) continue;
    // The name ends at the first space, "(", ":" or newline: in " libc6 (>= 2.34)" it starts at 1
    // and stops at 6, giving libc6; with no such character it runs to the end.
    names.insert(part.substr(start, part.find_first_of(" (:\n", start) - start));
  }
  return names;
}

// The Debian package that holds a library the program links, by way of the loader's answer.
std::string package_of_library(const fs::path& file) {
  // The loader's path, the same path under /usr and the path with /usr taken off are tried in
  // turn, since dpkg-query -S only matches the path as the package recorded it.
  for (fs::path path : {file, fs::path("/usr") / file.relative_path(),
                        fs::path("/") / file.lexically_relative("/usr")}) {
    ProcessResult owner = run({"dpkg-query", "-S", path.string()});
    // dpkg-query prints "package: path", so the name is the text before the first colon.
    if (owner.ok()) return owner.out.substr(0, owner.out.find(':'));
  }
  // No Depends name can equal this text, so the check fails and names the file.
  return "(no package for " + file.string() + ")";
}

// Libraries a program links directly (its NEEDED entries), with the files the loader picks.
std::vector<fs::path> linked_libraries(const fs::path& program) {
  std::set<std::string> needed;
  // readelf lines carry the library in brackets after (NEEDED), as in "(NEEDED) Shared library:
  // [libc.so.6]".
  for (const auto& line : lines_of(run({"readelf", "-d", program.string()}).out)) {
    size_t open = line.find("(NEEDED)");
    if (open == std::string::npos) continue;
    size_t start = line.find('[', open), end = line.find(']', open);
    needed.insert(line.substr(start + 1, end - start - 1));
  }
  std::vector<fs::path> files;
  // ldd lines read "name => path (address)"; only names the program needs itself are kept, so
  // libraries pulled in by other libraries, and lines without "=>", are left out.
  for (const auto& line : lines_of(run({"ldd", program.string()}).out)) {
    std::istringstream fields(line);
    std::string name, arrow, path;
    fields >> name >> arrow >> path;
    if (needed.count(name) && arrow == "=>") files.push_back(path);
  }
  return files;
}

TEST(DebianPackage, DependsOnThePackageOfEveryLinkedLibraryAndInstallsTheApp) {
  std::string pattern = (fs::temp_directory_path() / "ostrel-package-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the buffer in place and creates the folder.
  fs::path root = ::mkdtemp(pattern.data());
  ProcessResult packaged =
      run({fs::path(OSTREL_SOURCE_TREE) / "scripts" / "package", OSTREL_BUILD_TREE});
  ASSERT_TRUE(packaged.ok()) << packaged.out << packaged.err;
  // The script's last output line is taken as the path of the built package.
  const fs::path deb = lines_of(packaged.out).back();
  // rfind from position 0 returning 0 means the file name starts with the prefix.
  EXPECT_EQ(deb.filename().string().rfind("ostrel_", 0), 0u) << deb;

  ProcessResult fields = run({"dpkg-deb", "--field", deb.string(), "Package", "Depends"});
  ASSERT_TRUE(fields.ok()) << fields.err;
  const std::set<std::string> depends =
      depends_names(fields.out.substr(fields.out.find("Depends:") + 8));
  EXPECT_THAT(depends, Contains("xdg-utils"));

  ASSERT_TRUE(run({"dpkg-deb", "-x", deb.string(), root.string()}).ok());
  const fs::path app_dir = root / "usr/lib/ostrel";
  const std::string triple = target_triple();
  // Each program's linked libraries must all belong to packages named in Depends; the two service
  // binaries carry the target triple in their names.
  for (const fs::path& program : {app_dir / "ostrel", app_dir / ("varnholt-service-" + triple),
                                  app_dir / ("ostrel-service-" + triple)}) {
    SCOPED_TRACE(program.filename().string());
    std::vector<fs::path> libraries = linked_libraries(program);
    EXPECT_FALSE(libraries.empty());
    for (const fs::path& library : libraries)
      EXPECT_THAT(depends, Contains(package_of_library(library))) << library;
  }
  TextRead desktop = read_text_file(root / "usr/share/applications/com.quillfen.ostrel.desktop");
  EXPECT_THAT(desktop.content, ::testing::HasSubstr("\nExec=/usr/bin/ostrel\n"));
  // The link in /usr/bin is relative, pointing into the app folder.
  EXPECT_EQ(fs::read_symlink(root / "usr/bin/ostrel"), fs::path("../lib/ostrel/ostrel"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel
