#!/usr/bin/env python3
"""Writes a synthetic home folder with N repositories for the scanning benchmark.

Usage: gen_home.py N HOME_DIR [PORT [HISTORY]]

Three watch roots (Dropbox, Documents, Code) hold project folders with five repositories each,
two or three levels down. Every repository has a README, a package.json or pyproject.toml, a few
test files, a `.in` with tasks spread over the readiness and roadmap folders, some node_modules
and .git noise, and deeper folders that are no repository. The same N gives the same tree. With HISTORY, each
repository gets that many hourly task-count snapshots in the history file, the last a day ago.
"""
import datetime
import json
import os
import random
import sys

ROOTS = ["Dropbox", "Documents", "Code"]
INBOX_FOLDERS = ["", "refined", "auto-refined", "built", "checked", "closed", "later", "next", "now"]
READINESS = ["unrefined", "auto-refined", "refined", "built", "checked", "closed"]
ROADMAP = ["now", "next", "later"]


def write(path, text=""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_repo(repo, index, rng):
    name = os.path.basename(repo)
    write(os.path.join(repo, "README.md"), f"# {name}\n\nRepository number {index}.\n")
    if index % 2:
        write(os.path.join(repo, "package.json"),
              json.dumps({"name": name, "description": f"Tool {index}",
                          "dependencies": {"vue": "^3.4.0", "vite": "^5.0.0"}}, indent=2))
        tests = ["src/app.test.ts", "src/util.spec.ts", "tests/e2e/flow.ts"]
        for dep in ("vue", "vite", "lodash"):
            for f in ("package.json", "index.js", "README.md", "lib/core.js", "lib/util.test.js"):
                write(os.path.join(repo, "node_modules", dep, f), "x\n")
    else:
        write(os.path.join(repo, "pyproject.toml"),
              f'[project]\nname = "{name}"\ndependencies = ["fastapi", "pydantic"]\n')
        tests = ["tests/test_api.py", "tests/unit/test_model.py", "test_main.py"]
        for f in ("pyvenv.cfg", "lib/python3.11/site-packages/a.py", "bin/python"):
            write(os.path.join(repo, ".venv", f), "x\n")
    for t in tests:
        write(os.path.join(repo, t), "// test\n")
    for f in ("main.py", "core/model.py", "core/api/routes.py", "web/components/view.vue"):
        write(os.path.join(repo, "src", f), "pass\n")
    # Git noise: objects and refs, as a clone has.
    write(os.path.join(repo, ".git", "HEAD"), "ref: refs/heads/main\n")
    for k in range(12):
        write(os.path.join(repo, ".git", "objects", f"{k:02x}", f"{rng.getrandbits(64):016x}"), "x")
    write(os.path.join(repo, ".git", "refs", "heads", "main"), "0" * 40 + "\n")
    # Repositories are marked both ways.
    if index % 3 == 0:
        write(os.path.join(repo, "CLAUDE.md"), f"# {name}\n\n**Homepage:** https://example.org/{name}\n")
    os.makedirs(os.path.join(repo, ".in"), exist_ok=True)
    for k in range(rng.randint(2, 8)):
        folder = INBOX_FOLDERS[rng.randrange(len(INBOX_FOLDERS))]
        readiness = READINESS[rng.randrange(len(READINESS))]
        roadmap = ROADMAP[rng.randrange(len(ROADMAP))]
        write(os.path.join(repo, ".in", folder, f"task-{k}.md"),
              f"# Task {k} of {name}\n\n**Readiness:** {readiness}\n**Roadmap:** {roadmap}\n\nText.\n")
    # Deeper folders that hold no repository.
    write(os.path.join(repo, "docs", "guide", "chapter", "part", "notes.md"), "notes\n")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    n = int(sys.argv[1])
    home = os.path.abspath(sys.argv[2])
    port = int(sys.argv[3]) if len(sys.argv) > 3 else 18765
    history = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    rng = random.Random(n)
    repos = []
    for i in range(n):
        root = ROOTS[i % len(ROOTS)]
        project = f"project-{i // 15:04d}"
        repo_name = f"repo-{i:05d}"
        if (i // 3) % 2:
            repo = os.path.join(home, root, project, "repos", repo_name)
        else:
            repo = os.path.join(home, root, project, repo_name)
        make_repo(repo, i, rng)
        repos.append(repo)
    for root in ROOTS:
        # Folders with nothing to find, some deeper than discovery goes.
        write(os.path.join(home, root, "archive", "2021", "photos", "trip", "day1", "x.jpg"), "x")
        write(os.path.join(home, root, "build", "output", "CLAUDE.md"), "# not a repository\n")
    os.makedirs(os.path.join(home, "Dropbox", ".in"), exist_ok=True)
    os.makedirs(os.path.join(home, "Desktop"), exist_ok=True)
    write(os.path.join(home, "Desktop", "note.txt"), "hello\n")
    config = {
        "watch_dirs": [os.path.join(home, r) for r in ROOTS],
        "output_file": os.path.join(home, "Dropbox", "Apps", "Ostrel", "projects.json"),
        "websocket_port": port,
        "periodic_rescan_minutes": 600,
    }
    write(os.path.join(home, ".varnholt-config.json"), json.dumps(config, indent=2))
    if history:
        write_history(repos, history, os.path.join(home, "Dropbox", "Apps", "Ostrel"), rng)


def write_history(repos, count, folder, rng):
    start = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0, microsecond=0)
    start -= datetime.timedelta(hours=24 + count)
    stamps = [(start + datetime.timedelta(hours=h)).strftime("%Y-%m-%dT%H:%M:%S+00:00")
              for h in range(count)]
    names = ["refined", "auto_refined", "unrefined", "later", "now", "next", "built", "closed"]
    doc = {"version": 1, "last_updated": stamps[-1], "repos": {}}
    for repo in repos:
        doc["repos"][repo] = {"history": [
            dict({"timestamp": t, "total": rng.randint(0, 9)},
                 **{k: rng.randint(0, 3) for k in names}, usability_issues=0) for t in stamps]}
    write(os.path.join(folder, "projects-history.json"), json.dumps(doc, indent=2))


if __name__ == "__main__":
    main()
