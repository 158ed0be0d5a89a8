/*
 * Tests the two memory probes. The /proc probe reads a folder tree shaped like /proc, with stat,
 * comm and meminfo files, and is sampled once. The command probe's parsers read fixed ps and
 * vm_stat text.
 */
#include "platform/memory_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

// A stand-in /proc: one folder per process with a stat line, and a meminfo file.
class FakeProc {
 public:
  FakeProc() {
    // Named by process id so that test binaries running side by side use separate trees; anything
    // left from an earlier run with the same id is removed first.
    root_ = fs::temp_directory_path() / ("fake-proc-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeProc() { fs::remove_all(root_); }
  void process(int pid, const std::string& comm, int ppid, double rss_kib) {
    // Stat holds RSS in pages, as the probe reads it: with 4 KiB pages, 700 * 1024 KiB is 179200
    // pages. The cast truncates, which the tests' tolerance of 8 KiB absorbs.
    long pages = static_cast<long>(rss_kib * 1024 / static_cast<double>(::sysconf(_SC_PAGESIZE)));
    fs::create_directories(root_ / std::to_string(pid));
    // After "S" and the ppid come fields 5 to 23, then the page count as field 24, the one
    // parse_stat keeps.
    std::ofstream(root_ / std::to_string(pid) / "stat")
        << pid << " (" << comm << ") S " << ppid
        << " 1 1 0 -1 4194560 100 0 0 0 5 3 0 0 20 0 1 0 100 123456 " << pages
        << " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    // The probe checks comm first and strips this newline before it compares the name.
    std::ofstream(root_ / std::to_string(pid) / "comm") << comm << "\n";
  }
  void meminfo(const std::string& text) { std::ofstream(root_ / "meminfo") << text; }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(ProcMemoryProbe, SumsEachApplicationWithItsWebViewAndReadsAvailableMemory) {
  FakeProc proc;
  proc.process(100, "ostrel", 1, 700 * 1024);
  proc.process(101, "ostrel", 1, 500 * 1024);
  proc.process(102, "WebKitWebProces", 100, 200 * 1024);
  proc.process(103, "WebKitWebProces", 1, 999 * 1024);   // someone else's web view
  proc.process(104, "varnholt-servic", 100, 50 * 1024);  // a supervised service, not the app
  proc.process(200, "cursor", 1, 1024);
  proc.process(201, "cursor", 200, 2048);
  proc.process(300, "odd) (name", 1, 4096);  // a name with parentheses must not confuse the parser
  fs::create_directories(proc.root() / "self-less-entry");
  proc.meminfo("MemTotal:       16000000 kB\nMemFree:  100 kB\nMemAvailable:    2400000 kB\n");
  // Pids 100 and 101 and helper 102 (child of 100) give 700 + 500 + 200 MiB. Helper 103's parent
  // is no app, and 104 and 300 match no name. Pids 200 and 201 give 1024 + 2048 = 3072 KiB. Free
  // memory is 2400000 / 16000000 = 15%.
  MemorySample s = make_proc_memory_probe(proc.root())->sample();
  ASSERT_EQ(s.apps.size(), 3u);
  EXPECT_EQ(s.apps[0].name, "Ostrel");
  EXPECT_NEAR(s.apps[0].kib, 1400 * 1024, 8);
  EXPECT_EQ(s.apps[1].kib, 0);
  EXPECT_NEAR(s.apps[2].kib, 3072, 8);
  ASSERT_TRUE(s.system_free_pct);
  EXPECT_DOUBLE_EQ(*s.system_free_pct, 15.0);
}

TEST(ProcMemoryProbe, UnreadableMeminfoLeavesTheShareUnknown) {
  FakeProc proc;
  proc.meminfo("MemTotal: 100 kB\n");
  MemorySample s = make_proc_memory_probe(proc.root())->sample();
  EXPECT_FALSE(s.system_free_pct);
  EXPECT_TRUE(s.system_error);
  // With no meminfo under the root at all, the share stays unknown as well.
  EXPECT_FALSE(make_proc_memory_probe("/nonexistent")->sample().system_free_pct);
}

TEST(CommandMemoryProbe, ReadsPsAndVmStat) {
  auto apps = sum_ps_rss(
      "  RSS COMM\n716800 /Applications/Ostrel.app/Contents/MacOS/Ostrel\n"
      "512000 /Applications/Ostrel.app/Contents/MacOS/helper\n"
      "1024 /Applications/Cursor.app/Contents/MacOS/Cursor\nabc Cursor.app\n");
  // Both lines under the Ostrel bundle add to the first app; the line whose figure is not a number
  // adds nothing.
  EXPECT_EQ(apps[0].kib, 716800 + 512000);
  EXPECT_EQ(apps[1].kib, 0);
  EXPECT_EQ(apps[2].kib, 1024);

  struct Case {
    const char* text;
    double memsize;
    std::optional<double> pct;
  } cases[] = {
      {"Mach Virtual Memory Statistics: (page size of 4096 bytes)\nPages free: 1000.\n"
       "Pages inactive: 1000.\n",
       8192000.0 * 10, 10.0},
      {"Pages free: 500.\nPages inactive: 500.\n", 16384000.0, 100.0},  // default page size
      {"Pages free: 500.\n", 16384000.0, std::nullopt},
  };
  // Case one: 2000 pages of 4096 bytes are 8192000 bytes, 10% of 81920000. Case two has no
  // page-size line and expects 500 + 500 pages to fill 16384000 bytes, so 16384 bytes each. Case
  // three has no inactive line and expects no share.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto pct = vm_stat_free_pct(c.text, c.memsize);
    ASSERT_EQ(pct.has_value(), c.pct.has_value());
    if (pct) {
      EXPECT_DOUBLE_EQ(*pct, *c.pct);
    }
  }
}

}  // namespace
}  // namespace ostrel
