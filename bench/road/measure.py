#!/usr/bin/env python3
"""Runs a command; prints its wall time in seconds and its peak resident set
in kilobytes (getrusage of the child), then its exit status, then its CPU time
(user and system) in seconds."""
import resource
import subprocess
import sys
import time

t0 = time.monotonic()
rc = subprocess.run(sys.argv[1:]).returncode
wall = time.monotonic() - t0
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.3f} {usage.ru_maxrss} {rc} {usage.ru_utime + usage.ru_stime:.3f}")
