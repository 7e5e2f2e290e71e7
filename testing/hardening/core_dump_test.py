"""The shipped program writes no core file when it crashes.

    core_dump_test.py PROGRAM

Runs under its own display and session bus (scripts/with-display.sh). The
machine's core pattern is global, so the test leaves it alone and works
with whatever it is: first a plain process (sleep) crashes with SIGABRT
under a core limit without bound, which shows that this machine writes a
core for such a crash (the wait status says so, and with a pattern that is
a plain name the file lands in the crashing process's working folder, one
of the test's own). Then the program starts with the same unbounded limit
in a working folder of its own and, once its window is up:

  1. its core limit reads 0 (/proc/PID/limits);
  2. the test raises the limit back (prlimit), so that only the program's
     non-dumpable flag can keep the core away, and
  3. kills it with SIGABRT: the wait status says no core was written, and
     no core file is in its working folder.

SIGABRT is what the hardened build's own checks raise (the library's
assertions, fortified calls, the stack protector), and its default action
dumps core as SIGSEGV's does. SIGSEGV itself is no use from outside: once
the page runs, the web engine's fault handler catches it, finds no fault of
its own, puts the default action back and returns, so a SIGSEGV sent by
kill() is survived once (a real fault would strike again and end the
process).

Exit status 77 (ctest: skipped) when this machine writes no core even for
the plain process (then the test cannot tell).
"""

import os
import resource
import signal
import subprocess
import sys
import tempfile
import time

UNLIMITED = (resource.RLIM_INFINITY, resource.RLIM_INFINITY)


def unlimited_cores():
    resource.setrlimit(resource.RLIMIT_CORE, UNLIMITED)


def core_files(folder):
    return [name for name in os.listdir(folder) if name.startswith("core")]


def crash(proc):
    """Kills with SIGABRT; the wait status, or None when it is still running
    after 30 s."""
    os.kill(proc.pid, signal.SIGABRT)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        pid, status = os.waitpid(proc.pid, os.WNOHANG)
        if pid:
            proc.returncode = -signal.SIGABRT  # reaped here, not by Popen
            return status
        time.sleep(0.05)
    return None


def core_soft_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max core file size"):
                return line.split()[4]
    return None


def main():
    program = os.path.abspath(sys.argv[1])
    with open("/proc/sys/kernel/core_pattern") as f:
        pattern = f.read().strip()
    with tempfile.TemporaryDirectory(prefix="corva-core-") as tmp:
        control = os.path.join(tmp, "control")
        crashed = os.path.join(tmp, "program")
        home = os.path.join(tmp, "home")
        for d in (control, crashed, home):
            os.makedirs(d)

        sleeper = subprocess.Popen(["sleep", "60"], cwd=control, preexec_fn=unlimited_cores)
        time.sleep(0.2)
        status = crash(sleeper)
        if status is None or not os.WIFSIGNALED(status) or not os.WCOREDUMP(status):
            print(f"this machine writes no core for a crashing process (core pattern "
                  f"{pattern!r}); nothing to compare with")
            return 77
        print(f"ok    a plain process dumps core (pattern {pattern!r}; files in its folder: "
              f"{core_files(control)})")

        env = dict(os.environ)
        env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_STATE_HOME": os.path.join(home, "state"),
            # Nothing listens there: the program never reaches a service.
            "CORVAMESH_API_ADDRESS": "127.0.0.1:9",
        })
        app = subprocess.Popen([program], cwd=crashed, env=env, preexec_fn=unlimited_cores,
                               start_new_session=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        failures = []
        try:
            try:
                subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                "^Corvamesh$"], check=True, capture_output=True, timeout=120)
                print("ok    the program's window is up")
            except (subprocess.SubprocessError, OSError) as e:
                failures.append(f"the program's window never came up: {e}")
            limit = core_soft_limit(app.pid)
            if limit != "0":
                failures.append(f"the program's core limit is {limit}, not 0")
            else:
                print("ok    the program's core limit is 0")
            resource.prlimit(app.pid, resource.RLIMIT_CORE, UNLIMITED)
            status = crash(app)
            if status is None:
                failures.append("the program was still running 30 s after SIGABRT")
            elif not os.WIFSIGNALED(status) or os.WTERMSIG(status) != signal.SIGABRT:
                failures.append(f"the program did not end by SIGABRT (status {status})")
            elif os.WCOREDUMP(status):
                failures.append("the kernel wrote a core of the program")
            if core_files(crashed):
                failures.append(f"core files in the program's folder: {core_files(crashed)}")
            if not failures:
                print("ok    the crashed program left no core, even with its limit raised again")
        finally:
            if app.returncode is None:
                app.kill()
                app.wait()
            # Whatever the program started (the web processes) goes with it.
            try:
                os.killpg(app.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for failure in failures:
        print("FAIL  " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
