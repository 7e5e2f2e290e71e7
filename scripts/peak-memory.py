#!/usr/bin/python3
"""Samples the memory of a process tree until its root ends.

Usage: peak-memory.py PID OUT

Every two seconds, adds up the proportional set size (Pss: each shared page
counted once, split between the processes that share it) of PID and every
process below it, and keeps the largest total seen. OUT is rewritten with
that total in megabytes, and the time it was seen, at every new peak, so it
holds the answer even when the sampler is stopped.
"""
import os
import sys
import time

root, out = int(sys.argv[1]), sys.argv[2]


def tree():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                # The command name may hold spaces; the fields after it don't.
                fields = stat.read().rsplit(")", 1)[1].split()
            parents[int(name)] = int(fields[1])
        except (OSError, IndexError, ValueError):
            pass
    children = {}
    for pid, parent in parents.items():
        children.setdefault(parent, []).append(pid)
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo += children.get(pid, [])
    return found


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


start = time.monotonic()
peak = 0
while os.path.exists(f"/proc/{root}"):
    total = sum(pss_kb(pid) for pid in tree()) // 1024
    if total > peak:
        peak = total
        seen = int(time.monotonic() - start)
        with open(out + ".new", "w") as f:
            f.write(f"{peak} MB at {seen // 60}:{seen % 60:02d}\n")
        os.replace(out + ".new", out)
    time.sleep(2)
