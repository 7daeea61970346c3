#!/usr/bin/env python3
"""Runs a command; prints its wall time in seconds and its peak resident set
in kilobytes (getrusage of the child), then its exit status."""
import resource
import subprocess
import sys
import time

t0 = time.monotonic()
rc = subprocess.run(sys.argv[1:]).returncode
wall = time.monotonic() - t0
rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{wall:.3f} {rss} {rc}")
