"""Checks the hardening of the built program by reading its ELF file.

    hardening_test.py PROGRAM COMPILE_COMMANDS SOURCE_DIR BINARY_DIR

The program as built (with its debug information) and a copy stripped the
way scripts/release.sh strips the shipped one are both checked for what the
ELF file shows: a position-independent executable, full RELRO with
immediate binding, the stack protector's and the fortified calls' imports,
the standard library's assertions, and the control-flow protection note.
What only the compiler knows (stack-clash probes, the macros, optimisation)
is read from the debug information's record of each compilation unit's
flags and from the build's compile commands for the same sources.
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# The standard library's failed-assertion handler
# (std::__glibcxx_assert_fail): imported only when _GLIBCXX_ASSERTIONS
# compiled its checks in.
ASSERT_FAIL = "_ZSt21__glibcxx_assert_failPKciS0_S0_"
ENDBR64 = bytes.fromhex("f30f1efa")

failures = []


def check(ok, what, detail=""):
    print(("ok    " if ok else "FAIL  ") + what + (f": {detail}" if detail else ""))
    if not ok:
        failures.append(what)


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True,
                          text=True, errors="replace").stdout


def check_elf(program, label):
    """The properties that survive stripping."""
    header = readelf("-h", program)
    check(re.search(r"Type:\s+DYN\b", header) is not None, f"{label}: ELF type DYN")
    dynamic = readelf("-d", program)
    flags_1 = re.search(r"\(FLAGS_1\)\s+Flags:(.*)", dynamic)
    flags_1 = flags_1.group(1).split() if flags_1 else []
    check("PIE" in flags_1, f"{label}: DF_1_PIE", " ".join(flags_1))
    check(re.search(r"^\s*GNU_RELRO\s", readelf("-l", program), re.M) is not None,
          f"{label}: GNU_RELRO segment")
    flags = re.search(r"\(FLAGS\)\s+(.*)", dynamic)
    check((flags and "BIND_NOW" in flags.group(1).split()) and "NOW" in flags_1,
          f"{label}: BIND_NOW (FLAGS BIND_NOW, FLAGS_1 NOW)")

    imports = set()
    for line in readelf("--dyn-syms", program).splitlines():
        f = line.split()
        if len(f) >= 8 and f[6] == "UND":
            imports.add(f[7].split("@")[0])
    check("__stack_chk_fail" in imports, f"{label}: imports __stack_chk_fail")
    fortified = sorted(s for s in imports if re.fullmatch(r"__\w+_chk", s)
                       and s != "__stack_chk_fail")
    check(len(fortified) > 0, f"{label}: imports fortified calls", " ".join(fortified))

    check(ASSERT_FAIL in imports, f"{label}: standard library assertions compiled in")

    notes = readelf("-n", program)
    feature = re.search(r"x86 feature:\s*(.*)", notes)
    features = [x.strip() for x in feature.group(1).split(",")] if feature else []
    check("SHSTK" in features, f"{label}: .note.gnu.property x86 feature SHSTK",
          ", ".join(features) or "none")


def check_landing_pads(program):
    """IBT: the program's exported and global functions start with endbr64.

    The note cannot say IBT (the C start files carry no landing pad), so
    the instructions themselves are checked.
    """
    sections = {}
    for m in re.finditer(r"\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)",
                         readelf("-S", program)):
        sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16))
    addr, offset, size = sections[".text"]
    functions = set()
    for line in readelf("-s", program).splitlines():
        f = line.split()
        if len(f) >= 8 and f[3] == "FUNC" and f[4] in ("GLOBAL", "WEAK") and f[6] != "UND":
            value = int(f[1], 16)
            if addr <= value < addr + size and int(f[2]) > 0 and f[7] != "_start":
                functions.add((value, f[7]))
    missing = []
    with open(program, "rb") as elf:
        for value, name in sorted(functions):
            elf.seek(offset + value - addr)
            if elf.read(4) != ENDBR64:
                missing.append(name)
    check(len(functions) > 100 and not missing,
          f"program: {len(functions)} global functions start with endbr64",
          "without: " + " ".join(missing[:10]) if missing else "")


def compile_units(program):
    units, unit = [], None
    for line in readelf("--debug-dump=info", "--dwarf-depth=1", program).splitlines():
        if "Compilation Unit @" in line:
            unit = {}
            units.append(unit)
            continue
        m = re.search(r"DW_AT_(producer|name|comp_dir)\s*:\s*(?:\([^)]*\):?\s*)*(.*)$", line)
        if unit is not None and m:
            unit.setdefault(m.group(1), m.group(2).strip())
    return units


def last_value(args, prefix):
    values = [a[len(prefix):] for a in args if a.startswith(prefix)]
    return values[-1] if values else None


def check_units(program, compile_commands, source_dir, binary_dir):
    roots = [os.path.realpath(source_dir) + os.sep, os.path.realpath(binary_dir) + os.sep]
    ours = {}
    for unit in compile_units(program):
        name = unit.get("name", "")
        # The compiler ran in this build's folder, but DW_AT_comp_dir may name
        # the folder of whichever build first filled the compiler cache (the
        # cache keeps relative names and ignores the folder), so a relative
        # name is taken from here.
        path = os.path.realpath(name if os.path.isabs(name) else os.path.join(binary_dir, name))
        if any(path.startswith(r) for r in roots) and "producer" in unit:
            ours[path] = unit["producer"]
    check(len(ours) > 10, f"program: debug information names {len(ours)} of our sources")

    needed = ["-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection=full"]
    bad = []
    for path, producer in sorted(ours.items()):
        args = producer.split()
        lacking = [flag for flag in needed if flag not in args]
        if last_value(args, "-O") in (None, "0"):
            lacking.append("-O")
        if lacking:
            bad.append(f"{os.path.basename(path)} lacks {' '.join(lacking)}")
    check(not bad, "program: every unit compiled optimised with stack protector, "
          "stack-clash probes and control-flow protection", "; ".join(bad[:5]))

    with open(compile_commands) as f:
        commands = {}
        for entry in json.load(f):
            args = entry.get("arguments") or shlex.split(entry["command"])
            commands.setdefault(os.path.realpath(entry["file"]), []).append(args)
    bad = []
    for path in sorted(ours):
        if path not in commands:
            bad.append(f"{os.path.basename(path)} has no compile command")
            continue
        for args in commands[path]:
            fortify = None
            for a in args:
                if a == "-U_FORTIFY_SOURCE":
                    fortify = None
                elif a.startswith("-D_FORTIFY_SOURCE"):
                    fortify = a
            lacking = []
            if fortify != "-D_FORTIFY_SOURCE=3":
                lacking.append(f"_FORTIFY_SOURCE=3 (has {fortify})")
            if "-D_GLIBCXX_ASSERTIONS" not in args:
                lacking.append("_GLIBCXX_ASSERTIONS")
            if lacking:
                bad.append(f"{os.path.basename(path)} lacks {', '.join(lacking)}")
    check(not bad, f"program: the compile commands of its {len(ours)} sources define "
          "_FORTIFY_SOURCE=3 and _GLIBCXX_ASSERTIONS", "; ".join(bad[:5]))


def main():
    program, compile_commands, source_dir, binary_dir = sys.argv[1:5]
    check_elf(program, "program")
    check_landing_pads(program)
    if ".debug_info" in readelf("-S", program):
        check_units(program, compile_commands, source_dir, binary_dir)
    else:
        check(False, "program: has debug information to read its compile flags from "
              "(build with -g1 or more)")
    with tempfile.TemporaryDirectory() as tmp:
        stripped = os.path.join(tmp, "corvamesh-desktop")
        subprocess.run(["strip", "--strip-all", "-o", stripped, program], check=True)
        check_elf(stripped, "stripped")
    if failures:
        print(f"{len(failures)} hardening checks failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
