/*
 * Supplies a SidecarSystem whose probes are replaceable callbacks and whose clock is virtual.
 * sleep_for adds to an elapsed counter and then calls after_sleep, so a test can act at a chosen
 * time without waiting. Commands, out lines with their times, and err lines are recorded under one
 * mutex, so a monitor or worker thread can write while the test reads. TempDir, write_file,
 * write_program and make_project_root build the files the supervisor looks for.
 */
#pragma once
// A scripted machine for the supervisor's tests: virtual time, recorded commands and lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src-shell/sidecar/system.h"

namespace ostrel::sidecar::testing {

namespace fs = std::filesystem;

class FakeSystem : public SidecarSystem {
 public:
  // With real_time the clock and sleeps are the machine's (for waits on real children).
  bool real_time = false;
  // By default every command fails, the port is closed, and no program is found serving this home.
  std::function<int(const std::vector<std::string>&)> on_run = [](auto&) { return 1; };
  std::function<bool()> on_port = [] { return false; };
  std::function<bool(const std::string& program)> on_serving = [](auto&) { return false; };
  std::function<void(double seconds)> after_sleep = [](double) {};
  fs::path home_path = "/home/someone";
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> outs, errs;
  std::vector<double> out_times;  // seconds since the start of the test, one per out line

  Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    // Virtual time counts from the clock's epoch, so the difference between two now() readings is
    // the virtual time elapsed.
    return real_time ? Clock::now() : Clock::time_point(elapsed_);
  }
  void sleep_for(std::chrono::milliseconds d) override {
    if (real_time) {
      std::this_thread::sleep_for(d);
      return;
    }
    double seconds;
    {
      std::lock_guard lock(mutex_);
      elapsed_ += d;
      seconds = elapsed_seconds_locked();
    }
    // Called outside the lock, so the hook may call into the manager, which may call now() or
    // out() again without deadlocking on the non-recursive mutex.
    after_sleep(seconds);
  }
  int run(const std::vector<std::string>& argv) override {
    {
      std::lock_guard lock(mutex_);
      commands.push_back(argv);
    }
    // on_run is called outside the lock for the same reason.
    return on_run(argv);
  }
  bool port_open(int) override { return on_port(); }
  bool serving_this_home(const std::string& program) override { return on_serving(program); }
  fs::path home() override { return home_path; }
  // Fixed uid, which gives the gui/501 domain seen in the tests.
  unsigned user_id() override { return 501; }
  void out(const std::string& line) override {
    std::lock_guard lock(mutex_);
    outs.push_back(line);
    out_times.push_back(elapsed_seconds_locked());
  }
  void err(const std::string& line) override {
    std::lock_guard lock(mutex_);
    errs.push_back(line);
  }
  double elapsed_seconds() {
    std::lock_guard lock(mutex_);
    return elapsed_seconds_locked();
  }
  std::vector<std::string> command_texts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (auto& c : commands) {
      std::string t;
      // Joins argv with single spaces; for example, {launchctl, list, L} gives "launchctl list L".
      for (auto& a : c) t += (t.empty() ? "" : " ") + a;
      texts.push_back(t);
    }
    return texts;
  }

 private:
  double elapsed_seconds_locked() const { return std::chrono::duration<double>(elapsed_).count(); }
  std::mutex mutex_;
  Clock::duration elapsed_{};
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-sidecar-XXXXXX").string();
    // mkdtemp fills the XXXXXX in the buffer in place and creates a directory under that unique
    // name.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Removal errors are ignored so the destructor never throws.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path) << content;
}

// An executable shell script.
inline void write_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

inline void make_project_root(const fs::path& root) {
  write_file(root / "CMakeLists.txt", "");
  fs::create_directories(root / "src-shell");
}

}  // namespace ostrel::sidecar::testing
