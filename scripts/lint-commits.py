#!/usr/bin/env python3
"""Checks the messages of the commits a branch adds, as CONTRIBUTING.md asks.

A subject of at most 72 characters; when there is a body, a blank line after
the subject and body lines of at most 72 characters (a line with no space in
it, such as a long path or an address, may be longer: it cannot be wrapped).

Which commits: those of HEAD that are not on the base, where the base is
CORVA_LINT_BASE, else the branch's upstream, else main (or origin/main);
on the base itself (a clean clone of main, as CI has), the commits since
the recorded baseline. Commits at or before the baseline (the first line of
scripts/commit-baseline) are never checked: the history before it was
written before the rule was held, and cannot be rewritten. Merge commits
are the lead's and are skipped.

Usage: lint-commits.py [--self-test]
"""

import os
import subprocess
import sys

LIMIT = 72
HERE = os.path.dirname(os.path.abspath(__file__))


def problems(message):
    """The findings for one commit message (empty when it is sound)."""
    lines = message.rstrip("\n").split("\n")
    subject = lines[0] if lines else ""
    found = []
    if not subject.strip():
        found.append("no subject")
    elif len(subject) > LIMIT:
        found.append(f"subject of {len(subject)} characters, over {LIMIT}")
    if len(lines) > 1:
        if lines[1].strip():
            found.append("no blank line between the subject and the body")
        for number, line in enumerate(lines[2:], start=3):
            if len(line) > LIMIT and " " in line.strip():
                found.append(f"body line {number} of {len(line)} characters, over {LIMIT}")
    return found


def git(*args, check=True):
    result = subprocess.run(["git", *args], capture_output=True, text=True, cwd=HERE)
    if check and result.returncode != 0:
        raise RuntimeError(f"git {' '.join(args)}: {result.stderr.strip()}")
    return result


def resolves(ref):
    return git("rev-parse", "--verify", "--quiet", ref + "^{commit}", check=False).returncode == 0


def base_ref():
    named = os.environ.get("CORVA_LINT_BASE")
    if named:
        return named
    upstream = git("rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}", check=False)
    if upstream.returncode == 0 and upstream.stdout.strip():
        return upstream.stdout.strip()
    for ref in ("main", "origin/main"):
        if resolves(ref):
            return ref
    return None


def baseline():
    with open(os.path.join(HERE, "commit-baseline"), encoding="utf-8") as f:
        return f.readline().strip()


def commits_to_check():
    """The commits to check, newest first, and a line saying which they are."""
    exclude = []
    line = baseline()
    if resolves(line):
        exclude.append(line)
    else:
        # A shallow clone without the baseline: only what it holds is there to
        # check, and nothing of it is known to be new. Check nothing rather
        # than the old history.
        return [], f"the baseline {line[:12]} is not in this clone; nothing checked"
    base = base_ref()
    what = f"since the baseline {line[:12]}"
    if base and resolves(base):
        fork = git("merge-base", "HEAD", base, check=False).stdout.strip()
        head = git("rev-parse", "HEAD").stdout.strip()
        if fork and fork != head:
            exclude.append(fork)
            what = f"on this branch (against {base})"
    listed = git("rev-list", "--no-merges", "HEAD", *[f"^{c}" for c in exclude]).stdout.split()
    return listed, what


def self_test():
    good = "Stream: an open that takes too long is a break\n\nThe body says why.\n"
    cases = [
        ("a sound message", good, False),
        ("a subject alone", "Page: one palette\n", False),
        ("a subject of exactly 72", "x" * LIMIT + "\n", False),
        ("a subject of 73", "x" * (LIMIT + 1) + "\n", True),
        ("no blank line after the subject", "Page: one palette\nthe body\n", True),
        ("a body line of 73", "Page: one palette\n\n" + "word " * 14 + "wor\n", True),
        ("a long path in the body", "Page: one palette\n\n" + "a/" * 50 + "\n", False),
        ("an empty subject", "\n\nthe body\n", True),
    ]
    failed = False
    for name, message, bad in cases:
        found = problems(message)
        if bool(found) != bad:
            print(f"lint-commits self-test: {name}: {'missed' if bad else 'wrongly found'} "
                  f"{found or 'a problem'}")
            failed = True
    if not failed:
        print(f"lint-commits self-test: {len(cases)} planted messages judged as expected")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    commits, what = commits_to_check()
    status = 0
    for commit in commits:
        message = git("log", "-1", "--format=%B", commit).stdout
        for problem in problems(message):
            subject = message.split("\n", 1)[0]
            print(f"lint-commits: {commit[:12]} \"{subject}\": {problem}")
            status = 1
    print(f"lint-commits: {len(commits)} commits {what}")
    return status


if __name__ == "__main__":
    sys.exit(main())
