#pragma once
// A scratch folder in which tests make real git repositories with the git program.
#include <algorithm>
#include <string>
#include <vector>

#include "core/process.h"
#include "watcher/project_detector/detector_test_util.h"

namespace ostrel::testing_support {

// Runs git in `dir` with a fixed identity and no user or system configuration.
inline ProcessResult run_git(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "protocol.file.allow=always"});
  ProcessOptions o;
  o.argv = std::move(args);
  o.cwd = dir;
  o.env = {{"GIT_AUTHOR_NAME", "T"},           {"GIT_AUTHOR_EMAIL", "t@example.org"},
           {"GIT_COMMITTER_NAME", "T"},        {"GIT_COMMITTER_EMAIL", "t@example.org"},
           {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  return run_process(o);
}

class GitScratch : public ScratchDir {
 protected:
  // Runs git in `dir`; its output.
  std::string git(const fs::path& dir, std::vector<std::string> args) {
    ProcessResult r = run_git(dir, std::move(args));
    EXPECT_TRUE(r.ok()) << r.err;
    return r.out;
  }

  // A repository with one commit of `files` and the remote "origin", a bare repository beside it.
  fs::path repo_with_remote(const std::string& name, const std::vector<std::string>& files) {
    fs::path bare = dir(name + ".git");
    git(bare, {"init", "-q", "--bare", "-b", "main"});
    fs::path repo = dir(name);
    git(repo, {"init", "-q", "-b", "main"});
    for (const auto& f : files) put(name + "/" + f, f + "\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "first"});
    git(repo, {"remote", "add", "origin", bare.string()});
    git(repo, {"push", "-q", "-u", "origin", "main"});
    return repo;
  }

  int porcelain_lines(const fs::path& repo) {
    std::string out = git(repo, {"status", "--porcelain"});
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }
};

}  // namespace ostrel::testing_support
