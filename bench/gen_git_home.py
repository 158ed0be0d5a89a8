#!/usr/bin/env python3
"""Writes a synthetic home folder with N real git repositories for the git benchmark.

Usage: gen_git_home.py N HOME_DIR [PORT]

The repositories sit under the same three watch roots as gen_home.py. Each is a clone of one
local bare repository (HOME/remote/template.git, outside the watch roots) with about 300 files,
an `.in` task inbox and a .gitignore'd node_modules. The remote-tracking ref is moved locally (no
network) so that every 7th repository is one commit ahead of its upstream and every 13th one
behind; every 11th has no remote; every 10th has two files changed and one new. One git process
per repository keeps the generation quick. The same N gives the same tree.
"""
import json
import os
import subprocess
import sys

ROOTS = ["Dropbox", "Documents", "Code"]
MODULES = 15
FILES_PER_MODULE = 20
GIT_ENV = {
    "GIT_AUTHOR_NAME": "Bench", "GIT_AUTHOR_EMAIL": "bench@example.org",
    "GIT_COMMITTER_NAME": "Bench", "GIT_COMMITTER_EMAIL": "bench@example.org",
    "GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null",
}


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def git(repo, *args, capture=False):
    env = dict(os.environ, **GIT_ENV)
    out = subprocess.run(["git", "-C", repo, *args], env=env, check=True,
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
    return out.stdout.decode().strip() if capture else None


def make_template(home):
    """A bare repository of three commits: main at the second, `next` one past it."""
    work = os.path.join(home, "remote", "work")
    write(os.path.join(work, "README.md"), "# Synthetic repository\n")
    write(os.path.join(work, ".gitignore"), "node_modules/\n*.log\n")
    write(os.path.join(work, ".in", "task-1.md"), "# A task\n\n**Readiness:** refined\n")
    for m in range(MODULES):
        for f in range(FILES_PER_MODULE):
            write(os.path.join(work, "src", f"module{m:02d}", f"file{f:02d}.py"),
                  f"# module {m} file {f}\nVALUE = {m * 20 + f}\n")
    git(work, "init", "-q", "-b", "main")
    git(work, "add", "-A")
    git(work, "commit", "-q", "-m", "first")
    first = git(work, "rev-parse", "HEAD", capture=True)
    write(os.path.join(work, "README.md"), "# Synthetic repository, second commit\n")
    git(work, "commit", "-q", "-am", "second")
    git(work, "checkout", "-q", "-b", "next")
    write(os.path.join(work, "README.md"), "# Synthetic repository, third commit\n")
    git(work, "commit", "-q", "-am", "third")
    third = git(work, "rev-parse", "HEAD", capture=True)
    git(work, "checkout", "-q", "main")
    bare = os.path.join(home, "remote", "template.git")
    git(work, "clone", "-q", "--bare", work, bare)
    return bare, first, third


NO_REMOTE_CONFIG = """[core]
\trepositoryformatversion = 0
\tfilemode = true
\tbare = false
\tlogallrefupdates = true
"""


def make_repo(repo, index, template):
    bare, first, third = template
    os.makedirs(os.path.dirname(repo), exist_ok=True)
    # A clone checks the files out before it writes the index, as a real clone does.
    git(os.path.dirname(repo), "clone", "-q", bare, repo)
    for dep in ("vue", "vite"):
        for f in ("package.json", "index.js", "lib/core.js"):
            write(os.path.join(repo, "node_modules", dep, f), "x\n")
    if index % 11 == 0:
        write(os.path.join(repo, ".git", "config"), NO_REMOTE_CONFIG)
    elif index % 7 == 0:
        # Local main stays at the second commit; the remote's main goes back to the first.
        write(os.path.join(repo, ".git", "refs", "remotes", "origin", "main"), first + "\n")
    elif index % 13 == 0:
        write(os.path.join(repo, ".git", "refs", "remotes", "origin", "main"), third + "\n")
    if index % 10 == 0:
        write(os.path.join(repo, "src", "module01", "file01.py"), "# changed\n")
        write(os.path.join(repo, "src", "module02", "file02.py"), "# changed\n")
        write(os.path.join(repo, "src", "new_file.py"), "# new\n")


def repo_paths(n, home):
    for i in range(n):
        root = ROOTS[i % len(ROOTS)]
        project = f"project-{i // 15:04d}"
        name = f"repo-{i:05d}"
        sub = [root, project, "repos", name] if (i // 3) % 2 else [root, project, name]
        yield i, os.path.join(home, *sub)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    n = int(sys.argv[1])
    home = os.path.abspath(sys.argv[2])
    port = int(sys.argv[3]) if len(sys.argv) > 3 else 18765
    template = make_template(home)
    for i, repo in repo_paths(n, home):
        make_repo(repo, i, template)
    config = {
        "watch_dirs": [os.path.join(home, r) for r in ROOTS],
        "output_file": os.path.join(home, "Dropbox", "Apps", "Ostrel", "projects.json"),
        "websocket_port": port,
        "periodic_rescan_minutes": 600,
    }
    write(os.path.join(home, ".varnholt-config.json"), json.dumps(config, indent=2))


if __name__ == "__main__":
    main()
