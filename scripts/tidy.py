#!/usr/bin/python3
"""clang-tidy over our sources, each file at most once per machine.

Usage: tidy.py BUILD_DIR JOBS CLANG_TIDY FILE_REGEX

Runs clang-tidy (with the thread-safety analysis of .clang-tidy) over every
source of BUILD_DIR/compile_commands.json whose path matches FILE_REGEX, JOBS
at once, and prints each file's findings together. Exits 1 when any file has
a finding.

Most of a file's cost is the gRPC, protobuf and JSON headers it includes
(20-50 s a file on one core), so a clean result is remembered: a file whose
preprocessed text, compile flags, .clang-tidy and clang-tidy version are what
they were at a clean run is not tidied again. The preprocessed text covers
every header the file includes, comments kept (NOLINT lives there), with the
checkout's and the build folder's paths taken out, so another clone of the
same tree on this machine finds the results too, and a header change re-tidies
exactly the files that include it. Findings are never remembered: a file with
findings is tidied again at every run until it is clean.

  CORVA_TIDY_CACHE  the folder of remembered results (default
                    $XDG_CACHE_HOME/corvamesh-tidy, else ~/.cache/...);
                    "off" tidies every file
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time

build, jobs, tidy, wanted = sys.argv[1], int(sys.argv[2]), sys.argv[3], re.compile(sys.argv[4])
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
db = os.path.join(build, "tidy")
os.makedirs(db, exist_ok=True)

cache = os.environ.get("CORVA_TIDY_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "corvamesh-tidy")
if cache == "off":
    cache = None
else:
    os.makedirs(cache, exist_ok=True)

# Clang cannot read GCC's precompiled headers, and each file should stand on
# its own includes anyway: clang-tidy reads a copy of the compile commands
# without the precompiled header (cmake/CorvaPch.cmake).
entries = json.load(open(os.path.join(build, "compile_commands.json")))
pch = re.compile(r" -Winvalid-pch| -include \S*/cmake_pch\.hxx")
member = re.compile(r'^#include "([^"]+)"$', re.M)


def sources_of(entry):
    """The entries of a unity build's generated file, one per source it
    includes with the file's own flags (each source is tidied on its own
    includes); any other entry as it is."""
    unity = entry["file"]
    if "/Unity/unity_" not in unity:
        return [entry]
    text = open(os.path.join(entry["directory"], unity)).read()
    return [dict(entry, file=src, command=entry["command"].replace(unity, src))
            for src in member.findall(text)]


entries = [one for entry in entries for one in sources_of(entry)]
commands = {}
for entry in entries:
    entry["command"] = pch.sub("", entry["command"])
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if wanted.search(path) and path not in commands:
        commands[path] = entry

# What every result depends on besides the file itself.
config = open(os.path.join(root, ".clang-tidy"), "rb").read()
version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
extra = []
in_extra = False
for line in config.decode().splitlines():
    if line.startswith("ExtraArgs:"):
        in_extra = True
    elif in_extra and line.startswith("  - "):
        extra.append(line[4:].strip().strip("'"))
    elif in_extra and line and not line.startswith("#"):
        in_extra = False
clang = os.path.join(os.path.dirname(os.path.realpath(tidy)), "clang++")
if not os.path.exists(clang):
    clang = "clang++-16"


def anonymous(text):
    """TEXT without the build folder's and the checkout's paths."""
    return text.replace(build.encode(), b"@BUILD@").replace(root.encode(), b"@ROOT@")


def key(path, entry):
    """The file's result key, or None when it cannot be preprocessed (then
    clang-tidy runs and reports why)."""
    flags = flags_of(entry)[1:]
    pre = subprocess.run([clang] + flags + extra + ["-w", "-E", "-C", path],
                         capture_output=True, cwd=entry["directory"])
    if pre.returncode != 0:
        return None
    digest = hashlib.sha256()
    for part in (version.encode(), config, os.path.relpath(path, root).encode(),
                 anonymous(" ".join(flags).encode()), anonymous(pre.stdout)):
        digest.update(len(part).to_bytes(8, "little"))
        digest.update(part)
    return digest.hexdigest()


def tidy_alone(path, mark):
    """(output, failed) of clang-tidy over one file; remembers a clean one."""
    done = subprocess.run([tidy, "-p=" + db, "-quiet", path], capture_output=True, text=True)
    if done.returncode == 0 and mark:
        remember(mark, path)
    return done.stdout + done.stderr, done.returncode != 0


def remember(mark, path):
    # Written whole and then renamed, so a run stopped halfway leaves no
    # result that was never reached.
    with open(mark + ".new", "w") as out:
        out.write(os.path.relpath(path, root) + "\n")
    os.replace(mark + ".new", mark)


def flags_of(entry):
    args = shlex.split(entry["command"])
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg not in ("-c", entry["file"]):
            out.append(arg)
    return out


# Several sources compiled with the same flags are tidied as one unit that
# includes them all: the library headers are then parsed and matched once
# for the unit instead of once per file, which is most of the cost (eight
# sources of the areas take about a quarter of their time alone). The
# findings are the same, named by the source they are in; so that they are
# reported, the unit's header filter also takes our sources. A unit that
# has any finding is tidied again file by file, and that answer is the one
# reported: two sources of one unit can clash (a helper of the same name in
# both), which only the unit sees, and each file's own run stays the rule.
# At most one source that defines main() goes in a unit, and at most
# kBatch sources (memory: about 1.5 GB for eight of the areas).
kBatch = 8
batch_filter = None
for line in config.decode().splitlines():
    if line.startswith("HeaderFilterRegex:"):
        batch_filter = line.split(":", 1)[1].strip().strip("'")
if batch_filter and batch_filter.endswith(r"\.h$"):
    batch_filter = batch_filter[: -len(r"\.h$")] + r"\.(h|cc)$"
else:
    batch_filter = None  # a filter of another shape: every file alone
defines_main = re.compile(rb"^\s*int\s+main\s*\(", re.M)


def units(paths):
    """The files to tidy, in lists of one or more that share their flags."""
    groups = {}
    for path in paths:
        groups.setdefault(" ".join(flags_of(commands[path])), []).append(path)
    out = []
    for members in groups.values():
        if not batch_filter:
            out += [[path] for path in members]
            continue
        current, mains = [], 0
        for path in members:
            has_main = bool(defines_main.search(open(path, "rb").read()))
            if len(current) == kBatch or (has_main and mains):
                out.append(current)
                current, mains = [], 0
            current.append(path)
            mains += has_main
        if current:
            out.append(current)
    return out


def tidy_unit(unit, marks):
    """(output, failed) of one unit; remembers its clean files."""
    if len(unit) == 1:
        return tidy_alone(unit[0], marks.get(unit[0]))
    done = subprocess.run([tidy, "-p=" + db, "-quiet", "--header-filter=" + batch_filter,
                           unit_file[tuple(unit)]], capture_output=True, text=True)
    if done.returncode == 0:
        for path in unit:
            if marks.get(path):
                remember(marks[path], path)
        return done.stdout + done.stderr, False
    apart.append(", ".join(os.path.relpath(path, root) for path in unit))
    output, failed = "", False
    for path in unit:
        out, bad = tidy_alone(path, marks.get(path))
        output += out
        failed |= bad
    return output, failed


start = time.monotonic()
# The costliest first (the test suites, then the largest files), so that no
# long unit is left running alone at the end.
files = sorted(commands, key=lambda path: (path.endswith("_test.cc"), os.path.getsize(path)),
               reverse=True)
marks = {}
if cache:
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for path, result_key in zip(files, pool.map(lambda p: key(p, commands[p]), files)):
            if result_key:
                marks[path] = os.path.join(cache, result_key)
todo = [path for path in files if not (marks.get(path) and os.path.exists(marks[path]))]
plan = units(todo)
unit_file = {}
for unit in plan:
    if len(unit) > 1:
        name = os.path.join(db, "unit-" + hashlib.sha256("\n".join(unit).encode()).hexdigest()[:16]
                            + ".cc")
        with open(name, "w") as out:
            out.write("".join(f'#include "{path}"\n' for path in unit))
        unit_file[tuple(unit)] = name
        entry = commands[unit[0]]
        entries.append({"directory": entry["directory"], "file": name,
                        "arguments": flags_of(entry) + ["-c", name]})
json.dump(entries, open(os.path.join(db, "compile_commands.json"), "w"), indent=1)
plan.sort(key=lambda unit: sum(os.path.getsize(path) for path in unit), reverse=True)
failed = False
apart = []  # the units tidied again file by file
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for output, bad in pool.map(lambda unit: tidy_unit(unit, marks), plan):
        sys.stdout.write(output)
        failed |= bad
for names in apart:
    # Either a finding (reported below by the file's own run) or two sources
    # that cannot share a unit: worth a rename, since it costs the unit twice.
    print(f"clang-tidy: tidied again file by file: {names}", file=sys.stderr)
print(f"clang-tidy: {len(files)} files, {len(files) - len(todo)} unchanged since a clean run, "
      f"{len(todo)} tidied in {len(plan)} units ({len(apart)} of them again file by file); "
      f"{time.monotonic() - start:.0f} s", file=sys.stderr)
sys.exit(1 if failed else 0)
