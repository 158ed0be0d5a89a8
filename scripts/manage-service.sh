#!/usr/bin/env bash
# Controls the Ostrel router as a user service, and installs the user services of both Ostrel
# services. The watcher runs `manage-service.sh start|stop|restart` for the dashboard.
#
#   manage-service.sh start | stop | restart | status   the router (com.quillfen.ostrel)
#   manage-service.sh install [--start]                 user units for the router and the watcher
#   manage-service.sh uninstall
#
# Linux: systemd user units (systemctl --user). macOS: launch agents (launchctl). Reports in one
# line, on standard output when it worked and on standard error when not, with a matching exit
# status.
set -uo pipefail

ROUTER=com.quillfen.ostrel
WATCHER=com.quillfen.varnholt
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"

fail() {
  echo "$*" >&2
  exit 1
}

# ---- macOS ----

launchd_action() {
  local target="gui/$(id -u)/$ROUTER" plist="$HOME/Library/LaunchAgents/$ROUTER.plist" out
  case "$1" in
    start)
      if launchctl list "$ROUTER" >/dev/null 2>&1; then
        out=$(launchctl kickstart "$target" 2>&1) || fail "launchctl kickstart failed: $out"
      else
        [ -f "$plist" ] || fail "Launch agent not installed: $plist"
        out=$(launchctl bootstrap "gui/$(id -u)" "$plist" 2>&1) || fail "launchctl bootstrap failed: $out"
      fi
      echo "Ostrel service started" ;;
    stop)
      out=$(launchctl bootout "$target" 2>&1) || fail "launchctl bootout failed: $out"
      echo "Ostrel service stopped" ;;
    restart)
      out=$(launchctl kickstart -k "$target" 2>&1) || fail "launchctl kickstart failed: $out"
      echo "Ostrel service restarted" ;;
    status)
      if launchctl list | awk -v l="$ROUTER" '$3 == l && $1 ~ /^[0-9]+$/ { found = 1 } END { exit !found }'; then
        echo "running"
      else
        echo "stopped"
        exit 3
      fi ;;
    *) fail "Installing launch agents is not done by this script on macOS" ;;
  esac
}

# ---- Linux ----

unit_dir() {
  echo "${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user"
}

# Runs systemctl --user; on failure turns its complaint into one clear line and exits.
user_systemctl() {
  local out
  command -v systemctl >/dev/null 2>&1 ||
    fail "No user service manager here (systemctl not found); the desktop app runs the router as its own process"
  if ! out=$(systemctl --user "$@" 2>&1); then
    case "$out" in
      *"Failed to connect to"*|*"not been booted with systemd"*)
        fail "No user service manager runs here (systemctl --user cannot reach it); the desktop app runs the router as its own process" ;;
      *"not found"*|*"not loaded"*)
        fail "The router's user service is not installed; run: make install-services" ;;
      *) fail "systemctl --user $*: $(echo "$out" | head -n 1)" ;;
    esac
  fi
  printf '%s' "$out"
}

# Escapes a value for the replacement side of a sed s|...|...| command.
sed_value() {
  printf '%s' "$1" | sed -e 's/[\\|&]/\\&/g'
}

install_units() {
  local triple router_exe watcher_exe dir name tmp
  triple="$(uname -m)-unknown-linux-gnu"
  router_exe="${OSTREL_ROUTER_EXE:-$root/src-shell/bin/ostrel-service-$triple}"
  watcher_exe="${OSTREL_WATCHER_EXE:-$root/src-shell/bin/varnholt-service-$triple}"
  [ -x "$router_exe" ] || fail "Router program not built: $router_exe (run: make build)"
  [ -x "$watcher_exe" ] || fail "Watcher program not built: $watcher_exe (run: make build)"
  dir="$(unit_dir)"
  mkdir -p "$dir" || fail "Cannot create $dir"
  for name in "$ROUTER" "$WATCHER"; do
    tmp="$dir/.$name.service.tmp"
    sed -e "s|@ROUTER_EXE@|$(sed_value "$router_exe")|g" \
        -e "s|@WATCHER_EXE@|$(sed_value "$watcher_exe")|g" \
        -e "s|@HOME@|$(sed_value "$HOME")|g" \
        "$here/systemd/$name.service.in" > "$tmp" && mv -f "$tmp" "$dir/$name.service" ||
      fail "Cannot write $dir/$name.service"
  done
  if ! systemctl --user daemon-reload >/dev/null 2>&1; then
    echo "Units written to $dir; no user service manager runs here, so they take effect at the next login"
    return 0
  fi
  user_systemctl enable "$ROUTER.service" "$WATCHER.service" >/dev/null
  if [ "${1:-}" = "--start" ]; then
    user_systemctl start "$ROUTER.service" "$WATCHER.service" >/dev/null
    echo "Installed, enabled and started $ROUTER and $WATCHER"
  else
    echo "Installed and enabled $ROUTER and $WATCHER (start them with: $0 start, or at the next login)"
  fi
}

uninstall_units() {
  local dir
  dir="$(unit_dir)"
  systemctl --user disable --now "$ROUTER.service" "$WATCHER.service" >/dev/null 2>&1
  rm -f "$dir/$ROUTER.service" "$dir/$WATCHER.service"
  systemctl --user daemon-reload >/dev/null 2>&1
  echo "Removed the Ostrel user services"
}

systemd_action() {
  local state
  case "$1" in
    start|stop|restart)
      user_systemctl "$1" "$ROUTER.service" >/dev/null
      case "$1" in
        start) echo "Ostrel service started" ;;
        stop) echo "Ostrel service stopped" ;;
        restart) echo "Ostrel service restarted" ;;
      esac ;;
    status)
      state=$(systemctl --user is-active "$ROUTER.service" 2>/dev/null)
      case "$state" in
        active) echo "running" ;;
        "") fail "No user service manager runs here" ;;
        *) echo "stopped ($state)"; exit 3 ;;
      esac ;;
    install) install_units "${2:-}" ;;
    uninstall) uninstall_units ;;
  esac
}

case "${1:-}" in
  start|stop|restart|status|install|uninstall) ;;
  *) fail "Usage: $0 start|stop|restart|status|install [--start]|uninstall" ;;
esac

if [ "$(uname -s)" = "Darwin" ]; then
  launchd_action "$@"
else
  systemd_action "$@"
fi
