#!/usr/bin/python3
# A stand-in for the router service: records its pid in $HOME/router-pids and waits.
import os, signal

with open(os.path.join(os.environ["HOME"], "router-pids"), "a") as f:
    f.write(str(os.getpid()) + "\n")
signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
while True:
    signal.pause()
