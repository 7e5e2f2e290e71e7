#!/usr/bin/env python3
"""Fails when a backend comment names, in backquotes, something that does not exist.

A comment that says `RefreshAccess` or `Options::upload_transport` tells the
reader where to look; after a rename it points nowhere, and nothing else
notices. This reads the `//` comments of the backend's C++ (the .h and .cc
files git tracks under desktop-app/ and internal/, the page excepted), takes
each backquoted text that is a plain or qualified C++ name (`Foo`,
`Foo::Bar`, `foo_`, `Foo()`), and checks that every part of it occurs as a
whole word in our code with its comments removed: the tracked C++, the
proto files and the CMake files, so that message, field and option names
count too. A word found in none of them may still be a library's (a GLib
function, a standard type): the system headers of the libraries we build
on are read for those, only when there are any.

Prints file:line and the name of each miss; exits 1 on any.
Usage: scripts/lint-names.py [--self-test]
"""
import io
import os
import re
import subprocess
import sys
from contextlib import redirect_stdout

# Comments, string literals (raw ones first: they may hold quotes) and
# character literals, in the order C++ reads them, so that a "//" inside a
# string is not taken for a comment nor a quote inside a comment for a string.
CXX_TOKENS = re.compile(
    r'R"(?P<delim>[^()\\\s]{0,16})\(.*?\)(?P=delim)"'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'"
    r"|(?P<line>//[^\n]*)"
    r"|(?P<block>/\*.*?\*/)",
    re.S,
)
BACKQUOTED = re.compile(r"`([^`\n]+)`")
# A name, optionally qualified, optionally called with no arguments.
NAME = re.compile(r"(?:::)?[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*(?:\(\))?")
WORD = re.compile(r"\b[A-Za-z_]\w*\b")

SYSTEM_HEADERS = [
    "/usr/include/" + d
    for d in (
        "glib-2.0",
        "gtk-4.0",
        "webkitgtk-6.0",
        "libsoup-3.0",
        "libsecret-1",
        "grpcpp",
        "google/protobuf",
        "openssl",
        "c++/12",
    )
]


def code_of(text):
    """The C++ text with its comments blanked out (strings stay)."""
    return CXX_TOKENS.sub(
        lambda m: " " if m.group("line") or m.group("block") else m.group(0), text
    )


def line_comments(text):
    """(line number, text) of each // comment."""
    for m in CXX_TOKENS.finditer(text):
        if m.group("line"):
            yield text.count("\n", 0, m.start()) + 1, m.group("line")


def names_in(comment):
    """The backquoted names of a comment, each as its list of parts."""
    for m in BACKQUOTED.finditer(comment):
        quoted = m.group(1)
        if NAME.fullmatch(quoted):
            yield quoted, [p for p in quoted.removesuffix("()").split("::") if p]


def misses(comments, known):
    """(where, line, name, missing parts) for each name with a part not in `known`."""
    for where, text in comments:
        for line, comment in line_comments(text):
            for quoted, parts in names_in(comment):
                missing = [p for p in parts if p not in known]
                if missing:
                    yield where, line, quoted, missing


def system_words(wanted):
    """The words of `wanted` that occur in the system headers."""
    found = set()
    pattern = re.compile(r"\b(?:" + "|".join(sorted(map(re.escape, wanted))) + r")\b")
    for root in SYSTEM_HEADERS:
        for folder, _, files in os.walk(root):
            for name in files:
                try:
                    with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                        found.update(pattern.findall(f.read()))
                except OSError:
                    pass
                if found >= wanted:
                    return found
    return found


def check(comments, code_texts, cmake_texts):
    """Prints each miss; returns how many there were."""
    known = set()
    for text in code_texts:
        known.update(WORD.findall(code_of(text)))
    for text in cmake_texts:
        known.update(WORD.findall(re.sub(r"#[^\n]*", " ", text)))
    found = list(misses(comments, known))
    wanted = {p for *_, missing in found for p in missing}
    if wanted:
        known |= system_words(wanted)
    count = 0
    for where, line, quoted, missing in found:
        if any(p not in known for p in missing):
            print(f"{where}:{line}: `{quoted}` names nothing in the code")
            count += 1
    return count


def tracked(*patterns):
    out = subprocess.run(
        ["git", "ls-files", "-z", "--", *patterns], capture_output=True, check=True
    )
    return [p for p in out.stdout.decode().split("\0") if p]


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def self_test():
    """A stale name must be reported and the good ones must not. `Gone` occurs
    in the sample's code only inside a comment, which names nothing."""
    header = (
        "// Calls `Fetch()` and then `Store::Save`; `Session::Gone` is stale.\n"
        "// `a b`, `x.y`, `1`, `f(x)`, `\"q\"` and `a->b` are not names.\n"
        'const char* url = "http://`Nowhere`";  // `g_free` is GLib\'s.\n'
        "struct Store { void Save(); };\nvoid Fetch();\n"
        "/* `Fetch` in a block comment is not read. */\n"
    )
    code = header + "struct Session { void Kept(); };  // Gone\n"
    comments = [("sample.h", header)]
    out = io.StringIO()
    with redirect_stdout(out):
        count = check(comments, [code], [])
    report = out.getvalue()
    ok = count == 1 and "sample.h:1: `Session::Gone`" in report
    if not ok:
        print("lint-names self-test failed; the check reported:\n" + (report or "(nothing)\n"))
    return ok


def main():
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    if sys.argv[1:] == ["--self-test"]:
        return 0 if self_test() else 1
    if sys.argv[1:]:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    cxx = tracked("*.h", "*.cc")
    backend = [
        p
        for p in cxx
        if p.startswith(("desktop-app/", "internal/")) and not p.startswith("desktop-app/frontend/")
    ]
    code = [read(p) for p in cxx + tracked("*.proto")]
    cmake = [read(p) for p in tracked("CMakeLists.txt", "*/CMakeLists.txt", "*.cmake")]
    count = check([(p, read(p)) for p in backend], code, cmake)
    if count:
        print(f"lint-names: {count} backquoted name(s) that name nothing")
    return 1 if count else 0


if __name__ == "__main__":
    sys.exit(main())
