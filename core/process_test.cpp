/*
 * Exercises run_process, ChildProcess, start_detached and find_executable against real programs
 * such as sh, sleep, printf and cat. Scratch files and folders in the temp folder carry this test
 * process's id in their names, so parallel runs do not collide. Tests whose script starts a
 * background grandchild have the script write that grandchild's id to such a file. They then poll
 * with eventually and process_alive to show that the group kill reached a process the runner never
 * waited for.
 */
#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Waits (up to a generous limit) for a condition that another process brings about.
template <typename F>
bool eventually(F cond) {
  // 1000 tries of 10 ms give about ten seconds before the final check after the loop.
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return cond();
}

bool process_alive(pid_t pid) {
  // Signal 0 only checks that the id exists; EPERM means it exists but belongs to another user, so
  // it still counts as alive.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

TEST(RunProcess, CapturesLargeOutputsOnBothStreamsTogether) {
  // 1 MiB on each stream, interleaved: a runner that drains one pipe at a time deadlocks.
  ProcessOptions o;
  // The trailing wait keeps sh from exiting before the background pipeline has written its
  // megabyte.
  o.argv = {"sh", "-c",
            "head -c 1048576 /dev/zero | tr '\\0' o & "
            "head -c 1048576 /dev/zero | tr '\\0' e >&2; wait"};
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error;
  // 1 << 20 is 1048576, the byte count given to head -c.
  EXPECT_EQ(r.out, std::string(1 << 20, 'o'));
  EXPECT_EQ(r.err, std::string(1 << 20, 'e'));
}

TEST(RunProcess, TellsNotFoundFromOtherFailures) {
  ProcessOptions missing;
  missing.argv = {"no-such-program-ostrel-test"};
  auto r = run_process(missing);
  EXPECT_FALSE(r.started);
  EXPECT_TRUE(r.not_found);
  EXPECT_FALSE(r.error.empty());

  ProcessOptions failing;
  // A program that starts and then fails is started and not not_found, which tells it apart from
  // the missing program above.
  failing.argv = {"sh", "-c", "echo oops >&2; exit 3"};
  r = run_process(failing);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.not_found);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_FALSE(r.ok());

  ProcessOptions bad_dir;
  bad_dir.argv = {"true"};
  // A bad working folder fails before the program runs, so started stays false even though the
  // program exists.
  bad_dir.cwd = "/no/such/folder";
  r = run_process(bad_dir);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.error.empty());
  // An empty argv has nothing to run and must not start anything.
  EXPECT_FALSE(run_process({}).started);
}

TEST(RunProcess, ArgumentsReachTheProgramUnchanged) {
  ProcessOptions o;
  // printf repeats "%s|" for each argument, so each one shows up between bars exactly as given: a
  // shell would have split "a b", expanded $HOME and *, and run what follows ";".
  o.argv = {"printf", "%s|", "a b", "$HOME", "; rm -rf /", "*"};
  auto r = run_process(o);
  EXPECT_EQ(r.out, "a b|$HOME|; rm -rf /|*|");
}

TEST(RunProcess, WorkingFolderEnvironmentAndInput) {
  fs::path dir = fs::temp_directory_path();
  ProcessOptions o;
  // pwd -P prints the physical path, which is why the expected text uses fs::canonical: the temp
  // folder may be reached through a symlink. ${HOME-unset} prints "unset" only when HOME is
  // absent, not merely empty.
  o.argv = {"sh", "-c", "pwd -P; echo \"$OSTREL_T\"; echo \"${HOME-unset}\"; cat"};
  o.cwd = dir;
  o.env = {{"OSTREL_T", "set"}};
  o.unset_env = {"HOME"};
  o.stdin_data = std::string(300000, 'i');  // larger than a pipe buffer
  auto r = run_process(o);
  ASSERT_TRUE(r.ok()) << r.error;
  std::string want = fs::canonical(dir).string() + "\nset\nunset\n" + std::string(300000, 'i');
  EXPECT_EQ(r.out, want);

  // Without input data standard input is empty, not the caller's.
  ProcessOptions no_input;
  no_input.argv = {"cat"};
  EXPECT_EQ(run_process(no_input).out, "");

  // A child that ignores its input does not break the runner.
  ProcessOptions ignores;
  ignores.argv = {"true"};
  // true exits without reading, so the runner's writes to its input pipe then fail with EPIPE
  // instead of being read.
  ignores.stdin_data = std::string(1 << 20, 'x');
  EXPECT_TRUE(run_process(ignores).ok());
}

TEST(RunProcess, ProgramIsLookedUpOnTheGivenPath) {
  fs::path dir = fs::temp_directory_path() / ("proc-path-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "ostrel-stand-in");
    f << "#!/bin/sh\necho stand-in\n";
  }
  // owner_all gives the owner execute permission, without which the PATH lookup cannot run the
  // script.
  fs::permissions(dir / "ostrel-stand-in", fs::perms::owner_all);
  ProcessOptions o;
  o.argv = {"ostrel-stand-in"};
  // The test folder comes first in the child's PATH, so argv[0] is looked up on the PATH given in
  // env.
  o.env = {{"PATH", dir.string() + ":/usr/bin:/bin"}};
  auto r = run_process(o);
  EXPECT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.out, "stand-in\n");
  fs::remove_all(dir);
}

TEST(RunProcess, TimeLimitKillsTheWholeGroup) {
  fs::path pidfile = fs::temp_directory_path() / ("grandchild-" + std::to_string(::getpid()));
  fs::remove(pidfile);
  ProcessOptions o;
  // $! is the background sleep's id, written before the foreground sleep starts; neither sleep
  // ends within the 300 ms limit.
  o.argv = {"sh", "-c", "sleep 100 & echo $! > '" + pidfile.string() + "'; sleep 100"};
  o.timeout = milliseconds(300);
  auto r = run_process(o);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  pid_t grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  fs::remove(pidfile);
  // If the script never wrote the file, grandchild stays 0 and the test stops here instead of
  // probing id 0.
  ASSERT_GT(grandchild, 0);
  // The grandchild is not ours to reap; once killed, init reaps it and the id disappears.
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST(RunProcess, TimeLimitHoldsWhenTheChildClosesItsOutputs) {
  ProcessOptions o;
  // Closing both outputs makes both pipes reach end-of-file while the child still runs, so the
  // time limit must not depend on output staying open.
  o.argv = {"sh", "-c", "exec >&- 2>&-; sleep 100"};
  o.timeout = milliseconds(300);
  auto r = run_process(o);
  EXPECT_TRUE(r.timed_out);
}

TEST(RunProcess, StreamsOutputAndStopsTheGroupWhenAsked) {
  fs::path pidfile = fs::temp_directory_path() / ("stopped-" + std::to_string(::getpid()));
  fs::remove(pidfile);
  std::string out, err;
  ProcessOptions o;
  // The program and its grandchild would outlive the test; only the stop ends them.
  o.argv = {"sh", "-c",
            "sleep 100 & echo $! > '" + pidfile.string() + "'; echo started; echo oops >&2; "
            "exec >&- 2>&-; sleep 100"};
  o.on_output = [&](std::string_view piece, bool is_err) { (is_err ? err : out) += piece; };
  // The stop is asked for only once "started" has arrived and the id file exists, so the
  // grandchild's id is always readable afterwards.
  o.keep_running = [&] { return out.find("started") == std::string::npos || !fs::exists(pidfile); };
  auto r = run_process(o);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(out, "started\n");
  EXPECT_EQ(err, "oops\n");
  // With on_output set, the streamed pieces went only to the callback.
  EXPECT_EQ(r.out, "");  // streamed output is not kept twice
  pid_t grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  fs::remove(pidfile);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

TEST(ChildProcess, IsNeverSignalledOnceReaped) {
  std::string error;
  SpawnOptions o;
  o.argv = {"sh", "-c", "exit 4"};
  auto child = ChildProcess::start(o, &error);
  ASSERT_TRUE(child) << error;
  // wait reaps the child here; every later call must answer from the stored status 4.
  EXPECT_EQ(child->wait(), 4);
  // Its id may belong to another program by now: these must not send anything.
  child->signal_group(SIGKILL);
  EXPECT_EQ(child->try_wait(), 4);
  EXPECT_EQ(child->terminate(milliseconds(10)), 4);

  o.argv = {"sleep", "100"};
  auto sleeper = ChildProcess::start(o, &error);
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->try_wait());
  EXPECT_FALSE(sleeper->wait_for(milliseconds(20)));
  // sleep dies of SIGTERM within the grace period, so the status is the negated signal number and
  // no SIGKILL is needed.
  EXPECT_EQ(sleeper->terminate(milliseconds(2000)), -SIGTERM);

  o.argv = {"no-such-program-ostrel-test"};
  EXPECT_FALSE(ChildProcess::start(o, &error));
  EXPECT_FALSE(error.empty());
}

// Both streams append to one file; the kept "before" line shows appending rather than truncating,
// and sh writes out before err.
TEST(ChildProcess, OutputGoesToTheGivenFile) {
  fs::path log = fs::temp_directory_path() / ("child-log-" + std::to_string(::getpid()));
  std::ofstream(log) << "before\n";
  SpawnOptions o;
  o.argv = {"sh", "-c", "echo out; echo err >&2"};
  o.out = Stdio::append_to_file;
  o.out_file = log;
  o.err = Stdio::append_to_file;
  o.err_file = log;
  std::string error;
  auto child = ChildProcess::start(o, &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->wait(), 0);
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "before\nout\nerr\n");
  fs::remove(log);
}

TEST(StartDetached, RunsTheProgramAndLeavesNoZombie) {
  fs::path marker = fs::temp_directory_path() / ("detached-" + std::to_string(::getpid()));
  fs::remove(marker);
  SpawnOptions o;
  o.argv = {"sh", "-c", "echo done > '" + marker.string() + "'"};
  // nullopt means success, so EXPECT_FALSE checks that no error text came back.
  EXPECT_FALSE(start_detached(o));
  // The size check waits for the echo, since the file can exist before anything is written to it.
  EXPECT_TRUE(eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
  fs::remove(marker);
  // Nothing is left for us to reap: the middle process was reaped, the program is not our child.
  int status;
  // waitpid(-1, WNOHANG) fails with ECHILD only when this process has no children at all, reaped
  // or not.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  o.argv = {"no-such-program-ostrel-test"};
  // A missing program comes back as error text.
  EXPECT_TRUE(start_detached(o));
}

TEST(FindExecutable, FindsProgramsLikeWhich) {
  auto sh = find_executable("sh");
  ASSERT_TRUE(sh);
  EXPECT_TRUE(sh->is_absolute());
  EXPECT_FALSE(find_executable("no-such-program-ostrel-test"));
  EXPECT_FALSE(find_executable(""));
  // A name with a slash is returned as given, not looked up on PATH.
  EXPECT_EQ(find_executable("/bin/sh"), fs::path("/bin/sh"));
}

}  // namespace
}  // namespace ostrel
