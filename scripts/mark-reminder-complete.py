#!/usr/bin/env python3
"""Marks one open to-do completed in the reminders folder: mark-reminder-complete.py TITLE

The watcher runs this (as `python3 <script> TITLE`, never through a shell) after a reminder was
dropped onto a project. The folder is the router's `reminders_folder` from ~/.ostrel-config.json,
else $XDG_DATA_HOME/ostrel/reminders (~/.local/share/ostrel/reminders). Both layouts are read: a
sub-folder per list with one .ics file per to-do, and .ics list files directly in the folder.

Only the to-do's status lines change; every other byte of the file stays as it was, and the file
is replaced atomically. A to-do that repeats is left open. Exit status 0 when one was marked,
1 when no open to-do has that title, 2 on wrong use.
"""
import json
import os
import sys
import tempfile
from datetime import datetime, timezone

STATUS_NAMES = ("STATUS", "COMPLETED", "PERCENT-COMPLETE", "LAST-MODIFIED")


def reminders_folder():
    home = os.path.expanduser("~")
    try:
        with open(os.path.join(home, ".ostrel-config.json"), encoding="utf-8") as f:
            folder = json.load(f).get("reminders_folder")
    except (OSError, ValueError, AttributeError):
        folder = None
    if isinstance(folder, str) and folder:
        return os.path.expanduser(folder)
    data = os.environ.get("XDG_DATA_HOME", "")
    base = data if data.startswith("/") else os.path.join(home, ".local", "share")
    return os.path.join(base, "ostrel", "reminders")


def list_files(folder):
    files = []
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return files
    for name in names:
        path = os.path.join(folder, name)
        if name.startswith("."):
            continue
        if os.path.isdir(path):
            files += [os.path.join(path, n) for n in sorted(os.listdir(path))
                      if n.endswith(".ics") and not n.startswith(".")
                      and os.path.isfile(os.path.join(path, n))]
        elif name.endswith(".ics") and os.path.isfile(path):
            files.append(path)
    return files


def logical_lines(physical):
    """Groups physical lines (with their endings) into unfolded properties: (name, value, [indices])."""
    groups = []
    for i, line in enumerate(physical):
        if line[:1] in (" ", "\t") and groups:
            groups[-1][1] += line[1:].rstrip("\r\n")
            groups[-1][2].append(i)
        else:
            groups.append([None, line.rstrip("\r\n"), [i]])
    out = []
    for _, text, idx in groups:
        head, _, value = text.partition(":")
        name = head.split(";", 1)[0].upper()
        out.append((name, value, idx))
    return out


def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value):
            n = value[i + 1]
            out.append("\n" if n in "nN" else n)
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def find_open_todo(props, title):
    """The (properties, END line index) of the first open, non-repeating VTODO with that title."""
    stack, own = [], None
    for name, value, idx in props:
        if name == "BEGIN":
            stack.append(value.upper())
            if stack[-1] == "VTODO":
                own = []
            continue
        if name == "END":
            if stack and stack[-1] == "VTODO" and value.upper() == "VTODO":
                found = {n: v for n, v, _ in own}
                status = found.get("STATUS", "").upper()
                if (unescape(found.get("SUMMARY", "")) == title and "RRULE" not in found
                        and "COMPLETED" not in found and status not in ("COMPLETED", "CANCELLED")):
                    return own, idx[0]
            if stack:
                stack.pop()
            continue
        if stack and stack[-1] == "VTODO":
            own.append((name, value, idx))
    return None


def mark(path, title):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        physical = f.read().splitlines(keepends=True)
    hit = find_open_todo(logical_lines(physical), title)
    if not hit:
        return False
    own, end_index = hit
    eol = "\r\n" if physical[end_index].endswith("\r\n") else "\n"
    now = datetime.now(timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    drop = {i for name, _, idx in own if name in STATUS_NAMES for i in idx}
    added = [f"STATUS:COMPLETED{eol}", f"COMPLETED:{now}{eol}", f"PERCENT-COMPLETE:100{eol}",
             f"LAST-MODIFIED:{now}{eol}"]
    lines = []
    for i, line in enumerate(physical):
        if i == end_index:
            lines += added
        if i not in drop:
            lines.append(line)
    write_atomic(path, "".join(lines))
    return True


def write_atomic(path, text):
    folder = os.path.dirname(path)
    mode = os.stat(path).st_mode & 0o7777
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def main(argv):
    if len(argv) != 2:
        print("usage: mark-reminder-complete.py TITLE", file=sys.stderr)
        return 2
    title = argv[1]
    for path in list_files(reminders_folder()):
        try:
            if mark(path, title):
                return 0
        except OSError as e:
            print(f"could not update {path}: {e}", file=sys.stderr)
            return 1
    print(f"no open to-do titled {title!r}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
