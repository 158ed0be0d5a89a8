#!/bin/sh
# Starts, stops or restarts the router service's systemd user unit; reports in one line, with an
# exit status to match.
unit=com.quillfen.ostrel.service
case "${1:-}" in
  start | stop | restart) ;;
  *)
    echo "Usage: manage-service.sh start|stop|restart" >&2
    exit 2
    ;;
esac
if output=$(systemctl --user "$1" "$unit" 2>&1); then
  echo "ostrel-service: $1 done"
else
  echo "ostrel-service: $1 failed: $(printf '%s\n' "$output" | head -n 1)" >&2
  exit 1
fi
