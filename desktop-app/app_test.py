#!/usr/bin/python3
"""Real-window tests of the program (its test build, corvamesh-test).

Each case runs under its own X display and session bus (ctest starts it
through scripts/with-display.sh) and drives the program through its test
control channel: JSON commands on standard input, "hook {...}" lines on
standard output.

usage: app_test.py CASE   (CORVA_APP names the program)
"""
import json
import os
import pwd
import queue
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

APP = os.environ.get('CORVA_APP', '')
LOG_LINE = re.compile(r'^(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) (.*)$')
# Seconds; a safety net against a hung program, never a measure. The most a
# failing check waits is about twice this (a program that never ends, then its
# kill), which keeps a case's report well inside its ctest limit of 400 s even
# after the slow starts of a sanitized build on a loaded machine.
WAIT = 90


def shared_folder_line(program):
    """The line the program logs at every start when someone other than root
    and the user could put another program at its path (a build below the
    system's temporary folder, say), so that it writes no desktop entry
    naming that path; None when nobody else can. The same rule as the
    program's own check, which its unit test holds."""
    path = os.path.realpath(program)
    user = os.geteuid()
    while True:
        st = os.lstat(path)
        what = ('the program ' if path == os.path.realpath(program) else "the program's folder ") + path
        if st.st_uid not in (0, user):
            return 'desktop entry not written: %s belongs to another user' % what
        if st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            return 'desktop entry not written: %s can be changed by other users' % what
        if path == '/':
            return None
        path = os.path.dirname(path)


# Where the build lies, a line the cases expect once at each start and
# otherwise leave out of what they read of the log.
SHARED_FOLDER = shared_folder_line(APP) if APP else None


def private_folder(test, prefix):
    """A fresh folder, removed when the case ends, that only root and the
    user can change, nor any folder above it: beside the build's program
    when the build lies in such a folder, else in the user's own home. Only
    a program below such a folder updates."""
    base = os.path.dirname(APP) if SHARED_FOLDER is None else pwd.getpwuid(os.geteuid()).pw_dir
    folder = tempfile.mkdtemp(prefix=prefix, dir=base)
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def link_or_copy(source, path):
    """A hard link to `source` at `path`, or a copy where no link can be made
    (across file systems)."""
    try:
        os.link(os.path.realpath(source), path)
    except OSError:
        shutil.copy(source, path)


def program_in_private_folder(test):
    """A path to run the program from where only root and the user can
    change it or a folder above it, for a case that needs what a program
    there does (its update check): the program itself when the build lies
    in such a folder, else a hard link (or a copy) in a private folder. The
    program's rule stays as it is; only the place it runs from changes."""
    if SHARED_FOLDER is None:
        return APP
    program = os.path.join(private_folder(test, '.corva-app-'), os.path.basename(APP))
    link_or_copy(APP, program)
    line = shared_folder_line(program)
    if line is not None:
        raise RuntimeError('no private folder to run the program from: ' + line)
    return program


class App:
    """One run of the program with pipes on all three standard streams."""

    def __init__(self, args=(), env=None, cwd=None, program=None):
        self.home = tempfile.mkdtemp(prefix='corva-app-')
        full_env = dict(os.environ)
        full_env.update({'HOME': self.home, 'XDG_DATA_HOME': os.path.join(self.home, 'data'),
                         'XDG_CONFIG_HOME': os.path.join(self.home, 'config'),
                         'XDG_CACHE_HOME': os.path.join(self.home, 'cache'),
                         'CORVAMESH_API_ADDRESS': '127.0.0.1:9'})
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        self.proc = subprocess.Popen([program or APP, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, cwd=cwd, text=True)
        self.hooks = queue.Queue()
        self.seen = []  # every hook line, in order
        self.stderr = []
        self.stderr_lock = threading.Lock()
        self._out = threading.Thread(target=self._read_out, daemon=True)
        self._err = threading.Thread(target=self._read_err, daemon=True)
        self._out.start()
        self._err.start()

    def _read_out(self):
        for line in self.proc.stdout:
            if line.startswith('hook '):
                hook = json.loads(line[5:])
                self.seen.append(hook)
                self.hooks.put(hook)
        self.hooks.put(None)

    def _read_err(self):
        for line in self.proc.stderr:
            with self.stderr_lock:
                self.stderr.append(line.rstrip('\n'))

    def log_lines(self, start=0, shared_folder=False):
        """The dated log lines on standard error (toolkit chatter left out),
        without the line on the build's shared folder unless asked for."""
        with self.stderr_lock:
            lines = [l for l in self.stderr[start:] if LOG_LINE.match(l)]
        if shared_folder or SHARED_FOLDER is None:
            return lines
        return [l for l in lines if LOG_LINE.match(l).group(2) != SHARED_FOLDER]

    def stderr_mark(self):
        with self.stderr_lock:
            return len(self.stderr)

    def send(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + '\n')
        self.proc.stdin.flush()

    def expect(self, kind, pred=lambda h: True):
        """The next hook line of `kind` that satisfies `pred`; fails when the
        program ends first. Lines of other kinds are skipped."""
        deadline = time.monotonic() + WAIT
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError('no %s hook within %d s' % (kind, WAIT))
            try:
                hook = self.hooks.get(timeout=left)
            except queue.Empty:
                continue
            if hook is None:
                raise AssertionError('program ended before a %s hook' % kind)
            if hook.get('hook') == kind and pred(hook):
                return hook

    def eval(self, js):
        self.send(cmd='eval', js=js)
        hook = self.expect('eval')
        if 'error' in hook:
            raise AssertionError(hook['error'])
        return hook['result']

    def wait(self):
        """The program's exit status once it has ended. One that has not
        ended within WAIT is killed, with everything it started, and the
        wait fails; so does one whose helpers keep its output open."""
        hung = None
        try:
            rc = self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            hung = 'the program did not end within %d s' % WAIT
            self.kill()
            rc = self.proc.wait(timeout=WAIT)
        deadline = time.monotonic() + WAIT
        for reader in (self._out, self._err):
            reader.join(max(0, deadline - time.monotonic()))
        if hung is None and (self._out.is_alive() or self._err.is_alive()):
            hung = 'what the program started kept its output open %d s after it ended' % WAIT
        shutil.rmtree(self.home, ignore_errors=True)
        if rc != 0 or hung:
            # What the program said is the only clue to why it ended so
            # (and the only way to tell a crash of LeakSanitizer's own
            # tracer at exit from a fault of the program).
            with self.stderr_lock:
                sys.stderr.write('\n'.join(self.stderr) + '\n')
        if hung:
            raise AssertionError(hung)
        return rc

    def kill(self):
        """Kills the program and the processes it started (the web engine's
        helpers hold its output pipes), which a kill of the program alone
        would leave running."""
        started = descendants(self.proc.pid)
        self.proc.kill()
        for pid, _ in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def quit(self):
        self.send(cmd='quit')
        return self.wait()

    def close(self):
        """Ends a run that a failed check left behind."""
        if self.proc.poll() is None:
            self.kill()
            self.wait()

    def loaded(self):
        """Waits until the window shows our page."""
        deadline = time.monotonic() + WAIT
        while self.eval('return location.href;') != 'corva://app/':
            if time.monotonic() > deadline:
                raise AssertionError('the page did not load')
            time.sleep(0.05)


def check_dated(test, line, message, before, after):
    """`line` is "YYYY/MM/DD HH:MM:SS message" with a local time between
    `before` and `after` (whole seconds)."""
    m = LOG_LINE.match(line)
    test.assertIsNotNone(m, line)
    test.assertEqual(m.group(2), message)
    stamp = time.mktime(time.strptime(m.group(1), '%Y/%m/%d %H:%M:%S'))
    test.assertTrue(int(before) <= stamp <= int(after) + 1, (line, before, after))


class Address(unittest.TestCase):
    def test_address_table(self):
        bad = 'CORVAMESH_API_ADDRESS must be host:port'
        no_tls = 'Unable to configure secure API connection'
        bad_route = 'CORVAMESH_STORAGE_CONNECT_TO must be host:port:127.0.0.1:port'
        cases = [
            # (environment, stopping log line or None for a normal start)
            ({'CORVAMESH_API_ADDRESS': 'https://api.example.com:443'}, bad),
            ({'CORVAMESH_API_ADDRESS': 'api.example.com'}, bad),
            ({'CORVAMESH_API_ADDRESS': 'dns:///api.example.com:443'}, bad),
            ({'CORVAMESH_API_ADDRESS': '127.0.0.1:9', 'SSL_CERT_FILE': '/nonexistent/ca.pem'}, no_tls),
            ({'CORVAMESH_API_ADDRESS': ''}, None),
            ({'CORVAMESH_API_ADDRESS': 'localhost:8443'}, None),
            ({'CORVAMESH_API_ADDRESS': '[::1]:8443'}, None),
            # Storage routes only ever lead to this machine.
            ({'CORVAMESH_API_ADDRESS': '127.0.0.1:9',
              'CORVAMESH_STORAGE_CONNECT_TO': 'b.s3.amazonaws.com:443:10.0.0.1:443'}, bad_route),
            ({'CORVAMESH_API_ADDRESS': '127.0.0.1:9',
              'CORVAMESH_STORAGE_CONNECT_TO': 'b.s3.amazonaws.com:443:127.0.0.1:9'}, None),
        ]
        for env, stop in cases:
            with self.subTest(env=env):
                before = time.time()
                app = App(env=env)
                if stop is None:
                    app.expect('started')
                    self.assertEqual(app.quit(), 0)
                    self.assertEqual(app.log_lines(), [])
                    continue
                rc = app.wait()
                after = time.time()
                self.assertEqual(rc, 1)
                self.assertEqual(len(app.stderr), 1, app.stderr)
                check_dated(self, app.stderr[0], stop, before, after)


class ShippedRoutes(unittest.TestCase):
    def test_only_the_test_build_reads_the_development_routes(self):
        # Malformed routes stop a build that reads them before it connects;
        # the shipped program goes on to the connection, which fails here
        # for want of trust roots.
        env = {'CORVAMESH_API_ADDRESS': '127.0.0.1:9', 'SSL_CERT_FILE': '/nonexistent/ca.pem',
               'CORVAMESH_STORAGE_CONNECT_TO': 'b.s3.amazonaws.com:443:10.0.0.1:443',
               'CORVAMESH_BOTS_CONNECT_TO': 'api.example.com:443:10.0.0.1:443'}
        for program, stop in [(APP, 'CORVAMESH_STORAGE_CONNECT_TO must be host:port:127.0.0.1:port'),
                              (os.environ['CORVA_SHIPPED'], 'Unable to configure secure API connection')]:
            with self.subTest(program=os.path.basename(program)):
                before = time.time()
                app = App(env=env, program=program)
                self.assertEqual(app.wait(), 1)
                self.assertEqual(len(app.stderr), 1, app.stderr)
                check_dated(self, app.stderr[0], stop, before, time.time())


class Helper(unittest.TestCase):
    def test_helper_flag_alone_runs_only_the_helper(self):
        app = App(['--corva-update-helper'])
        self.assertEqual(app.wait(), 1)
        self.assertTrue(app.hooks.get(timeout=WAIT) is None)  # nothing started
        self.assertEqual([LOG_LINE.match(l).group(2) for l in app.log_lines()],
                         ['update helper: no staged update to install'])

    def test_helper_flag_among_others_is_an_ordinary_start(self):
        app = App(['--corva-update-helper', 'x'])
        app.expect('started')
        self.assertEqual(app.quit(), 0)


# A stand-in for a copy of the program that holds the single-instance id but
# never answers a launch's hand-over (its main loop stuck, or the process
# stopped): it describes no actions, so a launch registers as the second
# copy, and it keeps every CommandLine call waiting.
SILENT_COPY = r'''
from gi.repository import Gio, GLib
XML = """<node>
 <interface name="org.gtk.Application">
  <method name="Activate"><arg type="a{sv}" direction="in"/></method>
  <method name="Open"><arg type="as" direction="in"/><arg type="s" direction="in"/>
   <arg type="a{sv}" direction="in"/></method>
  <method name="CommandLine"><arg type="o" direction="in"/><arg type="aay" direction="in"/>
   <arg type="a{sv}" direction="in"/><arg type="i" direction="out"/></method>
 </interface>
 <interface name="org.gtk.Actions">
  <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
 </interface>
</node>"""
held = []
def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "DescribeAll":
        invocation.return_value(GLib.Variant("(a{s(bgav)})", ({},)))
    else:
        held.append(invocation)
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for iface in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
    bus.register_object("/com/corvamesh/desktop", iface, on_call, None, None)
reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "RequestName", GLib.Variant("(su)", ("com.corvamesh.desktop", 4)),
                      GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
print("ready" if reply.unpack()[0] == 1 else "taken", flush=True)
GLib.MainLoop().run()
'''


class SecondInstance(unittest.TestCase):
    def test_second_launch_hands_over_and_exits_zero(self):
        first = App()
        self.addCleanup(first.close)
        first.expect('started')
        work = tempfile.mkdtemp(prefix='corva-cwd-')
        try:
            url = 'com.googleusercontent.apps.x:/oauth2redirect?state=s&code=c'
            second = App([url, 'two words'], cwd=work)
            self.addCleanup(second.close)
            self.assertEqual(second.wait(), 0)
            hook = first.expect('second-instance')
            self.assertEqual(hook['args'], [APP, url, 'two words'])
            self.assertEqual(os.path.realpath(hook['cwd']), os.path.realpath(work))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        self.assertEqual(first.quit(), 0)

    def test_a_copy_that_never_answers_does_not_keep_a_launch_waiting(self):
        silent = subprocess.Popen(['/usr/bin/python3', '-c', SILENT_COPY], stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(silent.wait)
        self.addCleanup(silent.kill)
        self.assertEqual(silent.stdout.readline().strip(), 'ready')
        launch = App(env={'CORVA_TEST_HAND_OVER_LIMIT_MS': '3000'})
        self.addCleanup(launch.close)
        self.assertEqual(launch.wait(), 1)
        self.assertNotIn({'hook': 'started'}, launch.seen)
        self.assertTrue(any(line.endswith(' the copy that runs already did not answer in 3 s; '
                                          'this launch ends') for line in launch.log_lines()),
                        launch.stderr)

    def test_no_second_copy_starts_while_the_first_is_ending(self):
        # The first takes a while over the end of its quit, as a slow
        # update hand-over would, and keeps the single-instance name to its
        # very end.
        first = App(env={'CORVA_TEST_EXIT_DELAY_MS': '8000'})
        self.addCleanup(first.close)
        first.expect('started')
        first.loaded()
        first.send(cmd='quit')
        time.sleep(1)  # the window closes at once; the end takes its 8 s
        self.assertIsNone(first.proc.poll())
        # A launch meanwhile waits for it to end and only then starts.
        second = App()
        self.addCleanup(second.close)
        deadline = time.monotonic() + WAIT
        while first.proc.poll() is None:
            self.assertNotIn({'hook': 'started'}, second.seen)
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.05)
        self.assertEqual(first.wait(), 0)
        second.expect('started')
        self.assertEqual(second.quit(), 0)

    def test_launched_with_url_only_for_one_argument(self):
        cases = [
            (['https://example.com/x'], 'https://example.com/x'),
            (['https://example.com/x', 'y'], None),
        ]
        for args, url in cases:
            with self.subTest(args=args):
                app = App(args)
                app.expect('started')
                app.eval('return null;')  # the URL hook comes before this answer
                seen = [h['url'] for h in app.seen if h.get('hook') == 'url']
                self.assertEqual(app.quit(), 0)
                self.assertEqual(seen, [url] if url else [])


def xdotool(*args):
    return subprocess.run(['xdotool', *args], check=True, capture_output=True, text=True,
                          timeout=WAIT).stdout.strip()


class Window(unittest.TestCase):
    def test_title_size_and_minimum_size(self):
        app = App()
        self.addCleanup(app.close)
        app.expect('started')
        win = xdotool('search', '--sync', '--onlyvisible', '--name', '^Corvamesh$').split()[0]
        self.assertEqual(xdotool('getwindowname', win), 'Corvamesh')
        # The window class that the desktop entry's StartupWMClass names, so
        # that the launcher matches the window to its entry.
        self.assertIn(win, xdotool('search', '--onlyvisible', '--class', '^Corvamesh$').split())

        def geometry():
            out = xdotool('getwindowgeometry', win)
            w, h = re.search(r'Geometry: (\d+)x(\d+)', out).groups()
            return int(w), int(h)

        self.assertEqual(geometry(), (1100, 740))
        # Smaller than the minimum: the window comes back to 720 x 480.
        xdotool('windowsize', win, '300', '200')
        deadline = time.monotonic() + WAIT
        while geometry() != (720, 480) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(geometry(), (720, 480))
        # The page is ours and titles itself "Corvamesh" (nothing unread on
        # the sign-in screen): the window bears the page's title.
        app.loaded()
        self.assertEqual(xdotool('getwindowname', win), 'Corvamesh')
        # The page reaches the update operations through the web view.
        reply = app.eval('return JSON.parse(await window.webkit.messageHandlers.corva.postMessage('
                         'JSON.stringify({c: 1e9, id: 3410801660, args: []})));')
        self.assertEqual(reply, {'c': 1000000000, 'ok': True, 'result': {
            'state': 'disabled', 'version': '', 'currentVersion': '1.0.1',
            'message': 'Automatic updates are not configured for this build.',
            'downloaded': 0, 'total': 0}})
        self.assertEqual(app.quit(), 0)


class BusFake:
    """A stand-in service on the session bus, served by a main loop on a
    thread of this process; `shown` gets one record per notification."""

    def serve(self, server):
        self.server = server
        self.loop = self.GLib.MainLoop()
        threading.Thread(target=self.loop.run, daemon=True).start()

    def next(self):
        return self.shown.get(timeout=WAIT)


class FakeNotifications(BusFake):
    """org.freedesktop.Notifications on the session bus, in this process."""

    def __init__(self):
        import dbus
        import dbus.mainloop.glib
        import dbus.service
        from gi.repository import GLib
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.GLib = GLib
        bus = dbus.SessionBus()
        self.caps = ['body', 'actions']
        self.shown = queue.Queue()
        outer = self

        class Server(dbus.service.Object):
            iface = 'org.freedesktop.Notifications'

            def __init__(self):
                self.next_id = 1
                super().__init__(dbus.service.BusName(self.iface, bus), '/org/freedesktop/Notifications')

            @dbus.service.method(iface, in_signature='', out_signature='as')
            def GetCapabilities(self):
                return outer.caps

            @dbus.service.method(iface, in_signature='', out_signature='ssss')
            def GetServerInformation(self):
                return ('fake', 'corvamesh tests', '1', '1.2')

            @dbus.service.method(iface, in_signature='susssasa{sv}i', out_signature='u')
            def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
                nid = int(replaces) or self.next_id
                self.next_id += 1
                outer.shown.put({'id': nid, 'summary': str(summary), 'body': str(body),
                                 'actions': [str(a) for a in actions]})
                return nid

            @dbus.service.method(iface, in_signature='u', out_signature='')
            def CloseNotification(self, nid):
                pass

            @dbus.service.signal(iface, signature='us')
            def ActionInvoked(self, nid, key):
                pass

        self.serve(Server())

    def click(self, nid):
        self.GLib.idle_add(lambda: self.server.ActionInvoked(nid, 'default') and False)


FAKE = None


class Notifications(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global FAKE
        FAKE = FAKE or FakeNotifications()

    def notify(self, app, open_=False, **message):
        app.send(cmd='notify', message=message, open=open_)
        app.expect('notified')

    def test_notifications_and_clicks(self):
        markup = '<b>hi</b> & <img src="https://x.example/p.png">'
        name = 'Ann <i>&</i>'
        for caps, body in [(['body', 'body-markup', 'actions'],
                            '&lt;b&gt;hi&lt;/b&gt; &amp; &lt;img src=&quot;https://x.example/p.png&quot;&gt;'),
                           (['body', 'actions'], markup)]:
            with self.subTest(caps=caps):
                FAKE.caps = caps
                app = App()
                self.addCleanup(app.close)
                app.expect('started')
                app.loaded()
                self.notify(app, chatId='c1', messageId='m9', threadId='', senderName='Ann', preview='')
                plain = FAKE.next()
                self.assertEqual((plain['summary'], plain['body']), ('Ann', 'New message'))
                self.assertIn('default', plain['actions'])

                # Messages of one conversation less than a second apart are a
                # burst, which replaces its standing notification: these are
                # ordinary traffic, a notification each.
                time.sleep(1.1)
                self.notify(app, chatId='c1', messageId='m10', threadId='t4', senderName=name,
                            preview=markup)
                reply = FAKE.next()
                self.assertEqual((reply['summary'], reply['body']),
                                 (name + ' replied in a thread', body))

                # A nameless sender outside a thread: nothing is shown, so the
                # next notification on the server is the one after it. With the
                # window focused, a message of the open conversation is not
                # shown either; one of another conversation is.
                time.sleep(1.1)
                self.notify(app, chatId='c1', messageId='m11', threadId='', senderName='', preview='x')
                app.send(cmd='focus')
                if not app.expect('focus')['focused']:
                    self.skipTest('the window did not get the focus on this display')
                self.notify(app, open_=True, chatId='c2', messageId='m1', threadId='', senderName='Bob',
                            preview='open and focused')
                self.notify(app, open_=False, chatId='c3', messageId='m1', threadId='', senderName='Bob',
                            preview='focused, other chat')
                self.assertEqual(FAKE.next()['body'], 'focused, other chat')
                self.notify(app, chatId='', messageId='m2', threadId='', senderName='Cy', preview='no chat')
                no_chat = FAKE.next()
                self.assertEqual(no_chat['body'], 'no chat')

                # Clicks: "chat:open" with both ids; nothing without a chat id.
                FAKE.click(no_chat['id'])
                FAKE.click(reply['id'])
                FAKE.click(plain['id'])
                first = app.expect('event', lambda h: h['name'] == 'chat:open')
                second = app.expect('event', lambda h: h['name'] == 'chat:open')
                self.assertEqual(first['payload'], {'chatId': 'c1', 'threadId': 't4'})
                self.assertEqual(second['payload'], {'chatId': 'c1', 'threadId': ''})
                self.assertEqual(app.quit(), 0)


class FakeGtkNotifications(BusFake):
    """org.gtk.Notifications on the session bus, in this process, answering
    as GNOME Shell does: a notification of an application id that has no
    desktop entry in the data folders is refused with InvalidApp. A click
    activates the notification's default action on the application over
    org.freedesktop.Application, as the shell does."""

    def __init__(self):
        import dbus
        import dbus.mainloop.glib
        import dbus.service
        from gi.repository import GLib
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.dbus = dbus
        self.GLib = GLib
        self.bus = dbus.SessionBus()
        self.data_dirs = []  # where the shell looks for desktop entries
        self.shown = queue.Queue()
        self.refused = queue.Queue()
        outer = self

        class Server(dbus.service.Object):
            iface = 'org.gtk.Notifications'

            def __init__(self):
                # On the connection, so that the name can come and go.
                super().__init__(outer.bus, '/org/gtk/Notifications')

            @dbus.service.method(iface, in_signature='ssa{sv}', out_signature='')
            def AddNotification(self, app_id, nid, notification):
                entry = str(app_id) + '.desktop'
                if not any(os.path.isfile(os.path.join(d, 'applications', entry)) for d in outer.data_dirs):
                    outer.refused.put(str(app_id))
                    raise dbus.exceptions.DBusException(
                        'The app for desktop ID "%s" could not be found' % app_id,
                        name='org.gtk.Notifications.InvalidApp')
                outer.shown.put({'app': str(app_id), 'id': str(nid),
                                 'title': str(notification.get('title', '')),
                                 'body': str(notification.get('body', '')),
                                 'action': str(notification.get('default-action', '')),
                                 'target': notification.get('default-action-target')})

            @dbus.service.method(iface, in_signature='ss', out_signature='')
            def RemoveNotification(self, app_id, nid):
                pass

        self.serve(Server())
        self.own(True)

    def own(self, owned):
        """Takes or gives up org.gtk.Notifications, as GNOME Shell holds it
        while it runs."""
        done = threading.Event()

        def change():
            if owned:
                self.bus.request_name('org.gtk.Notifications', self.dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
            else:
                self.bus.release_name('org.gtk.Notifications')
            done.set()
            return False
        self.GLib.idle_add(change)
        done.wait(WAIT)

    def click(self, note):
        """What GNOME Shell does on a click: the action without its "app."
        prefix, with its target, on the application's own object."""
        action = note['action']
        target = [note['target']] if note['target'] is not None else []
        path = '/' + note['app'].replace('.', '/')
        done = threading.Event()

        def call():
            app = self.bus.get_object(note['app'], path)
            app.ActivateAction(action[len('app.'):], self.dbus.Array(target, signature='v'),
                               self.dbus.Dictionary({}, signature='sv'),
                               dbus_interface='org.freedesktop.Application',
                               reply_handler=done.set, error_handler=lambda e: done.set())
            return False
        self.GLib.idle_add(call)
        done.wait(WAIT)


GTK = None


def entry_dirs(app):
    """The data folders where the stand-in shell finds the program's entry:
    the one the program writes its own into, and for a build in a shared
    folder, which writes none, one with the entry a package would install."""
    dirs = [os.path.join(app.home, 'data')]
    if SHARED_FOLDER is not None:
        installed = os.path.join(app.home, 'installed')
        os.makedirs(os.path.join(installed, 'applications'))
        with open(os.path.join(installed, 'applications', 'com.corvamesh.desktop.desktop'), 'w') as f:
            f.write('[Desktop Entry]\nType=Application\nName=Corvamesh\nExec=%s %%u\n' % APP)
        dirs.append(installed)
    return dirs


class GtkNotifications(unittest.TestCase):
    """GNOME Shell's side: GLib sends through org.gtk.Notifications when that
    name is on the bus, and the shell shows only notifications of an
    application it has a desktop entry for."""

    @classmethod
    def setUpClass(cls):
        global GTK
        GTK = GTK or FakeGtkNotifications()

    def test_own_entry_makes_notifications_and_clicks_work(self):
        app = App()
        self.addCleanup(app.close)
        data = os.path.join(app.home, 'data')
        GTK.data_dirs = [data, '/usr/local/share', '/usr/share']
        app.expect('started')
        app.loaded()
        entry = os.path.join(data, 'applications', 'com.corvamesh.desktop.desktop')
        if SHARED_FOLDER is None:
            # Run from the build folder, nothing installed: the program wrote
            # its own entry naming itself, and its icon.
            with open(entry) as f:
                lines = f.read().splitlines()
            self.assertIn('Exec=%s %%u' % os.path.realpath(APP), lines)
            self.assertIn('X-Corvamesh-Written-By-App=true', lines)
            self.assertTrue(os.path.isfile(os.path.join(
                data, 'icons', 'hicolor', 'scalable', 'apps', 'com.corvamesh.desktop.svg')))
        else:
            # A build others could replace gets no entry of its own and says
            # why; the rest of the case runs as if a package had installed
            # the entry.
            self.assertFalse(os.path.exists(entry))
            self.assertEqual([LOG_LINE.match(l).group(2) for l in app.log_lines(shared_folder=True)],
                             [SHARED_FOLDER])
            GTK.data_dirs = entry_dirs(app) + GTK.data_dirs[1:]

        app.send(cmd='notify', message={'chatId': 'c7', 'messageId': 'm1', 'threadId': 't2',
                                        'senderName': 'Ann', 'preview': 'hello'}, open=False)
        app.expect('notified')
        note = GTK.next()
        self.assertEqual((note['app'], note['title'], note['body']),
                         ('com.corvamesh.desktop', 'Ann replied in a thread', 'hello'))
        GTK.click(note)
        opened = app.expect('event', lambda h: h['name'] == 'chat:open')
        self.assertEqual(opened['payload'], {'chatId': 'c7', 'threadId': 't2'})
        self.assertEqual(app.quit(), 0)

    def test_without_an_entry_the_shell_refuses(self):
        # A file where the entries' folder should be: no entry, so the shell
        # refuses the notification; the program goes on and says why once.
        data = tempfile.mkdtemp(prefix='corva-data-')
        self.addCleanup(shutil.rmtree, data, True)
        with open(os.path.join(data, 'applications'), 'w') as f:
            f.write('not a folder')
        app = App(env={'XDG_DATA_HOME': data})
        self.addCleanup(app.close)
        GTK.data_dirs = [data, '/usr/local/share', '/usr/share']
        app.expect('started')
        app.loaded()
        app.send(cmd='notify', message={'chatId': 'c1', 'messageId': 'm1', 'threadId': '',
                                        'senderName': 'Ann', 'preview': 'hi'}, open=False)
        app.expect('notified')
        self.assertEqual(GTK.refused.get(timeout=WAIT), 'com.corvamesh.desktop')
        # A build in a shared folder gives that as the reason instead.
        lines = [LOG_LINE.match(l).group(2) for l in app.log_lines(shared_folder=True)]
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith('desktop entry not written: '), lines)
        self.assertEqual(app.quit(), 0)


class NoBus(unittest.TestCase):
    def test_without_a_session_bus_notifications_are_off(self):
        before = time.time()
        # An address that refuses connections (a missing socket file would
        # stop the web view's sandbox before the program gets that far).
        app = App(env={'DBUS_SESSION_BUS_ADDRESS': 'tcp:host=127.0.0.1,port=9'})
        self.addCleanup(app.close)
        app.expect('started')
        app.send(cmd='notify', message={'chatId': 'c', 'messageId': 'm', 'threadId': '',
                                        'senderName': 'Ann', 'preview': ''}, open=False)
        app.expect('notified')
        lines = app.log_lines()
        after = time.time()
        self.assertEqual(len(lines), 1, lines)
        m = LOG_LINE.match(lines[0])
        self.assertTrue(m.group(2).startswith('notifications disabled: '), lines[0])
        self.assertGreater(len(m.group(2)), len('notifications disabled: '))
        check_dated(self, lines[0], m.group(2), before, after)
        self.assertEqual(app.quit(), 0)


class Quit(unittest.TestCase):
    def test_quit_without_staged_update_writes_nothing(self):
        for how in ['quit hook', 'SIGTERM', 'SIGINT']:
            with self.subTest(how=how):
                app = App()
                app.expect('started')
                app.eval('return document.readyState;')
                mark = app.stderr_mark()
                if how == 'quit hook':
                    rc = app.quit()
                else:
                    app.proc.send_signal(signal.SIGTERM if how == 'SIGTERM' else signal.SIGINT)
                    rc = app.wait()
                self.assertEqual(rc, 0)
                self.assertEqual(app.log_lines(mark), [])


class UpdateStart(unittest.TestCase):
    """A just-installed release's start: the previous program is kept beside
    it (in a staging directory, named by the swap journal) until the page has
    loaded and the backend has answered it; a first start that never got that
    far is undone by the next, which runs the previous program in its place,
    and one that hands over to a copy that runs already settles nothing."""

    def setUp(self):
        import hashlib
        # Beside the build's program, so that the previous one can be a link
        # to it instead of a copy; in the user's home for a build below a
        # folder others can change, where nothing updates.
        self.dir = private_folder(self, 'corva-install-')
        self.installed = os.path.join(self.dir, 'corvamesh')
        self.staging = os.path.join(self.dir, '.corva-update-w')
        self.previous = os.path.join(self.staging, 'previous')
        self.journal = os.path.join(self.dir, '.corvamesh.update-journal')
        os.mkdir(self.staging, 0o700)
        with open(APP, 'rb') as f:
            old = f.read()
        new = old + b'\nrelease 1.0.2\n'  # another file that runs the same
        with open(self.installed, 'wb') as f:
            f.write(new)
        os.chmod(self.installed, 0o755)
        link_or_copy(APP, self.previous)
        self.old_sha = hashlib.sha256(old).hexdigest()
        self.new_sha = hashlib.sha256(new).hexdigest()

    def write_journal(self, phase):
        # A private file of this user's, as the helper writes it.
        with os.fdopen(os.open(self.journal, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
            json.dump({'Phase': phase, 'Installed': self.installed, 'Staging': self.staging,
                       'Staged': os.path.join(self.staging, 'payload', 'corvamesh-desktop'),
                       'Previous': self.previous, 'OldSHA256': self.old_sha,
                       'NewSHA256': self.new_sha}, f)

    def installed_sha(self):
        import hashlib
        with open(self.installed, 'rb') as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_first_start_confirms_once_the_page_works(self):
        self.write_journal('swap')
        app = App(program=self.installed)
        self.addCleanup(app.close)
        app.expect('started')
        deadline = time.monotonic() + WAIT
        while os.path.exists(self.staging) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(self.staging))
        self.assertFalse(os.path.exists(self.journal))
        self.assertEqual(self.installed_sha(), self.new_sha)
        self.assertEqual(app.quit(), 0)

    def test_a_start_that_hands_over_leaves_the_trial_open(self):
        self.write_journal('swap')
        running = App()  # another copy, which has the application id
        self.addCleanup(running.close)
        running.expect('started')
        second = App(program=self.installed)
        self.addCleanup(second.close)
        self.assertEqual(second.wait(), 0)
        with open(self.journal) as f:
            self.assertEqual(json.load(f)['Phase'], 'swap')
        self.assertEqual(self.installed_sha(), self.new_sha)
        self.assertTrue(os.path.exists(self.previous))
        self.assertEqual(running.quit(), 0)

    def test_a_first_start_that_never_confirmed_is_undone(self):
        self.write_journal('trial')
        app = App(program=self.installed)
        self.addCleanup(app.close)
        app.expect('started')  # the previous program, run in its place
        self.assertEqual(self.installed_sha(), self.old_sha)
        self.assertFalse(os.path.exists(self.journal))
        with open(os.path.join(self.staging, 'result.txt')) as f:
            self.assertEqual(f.read(), 'The update did not start correctly, so the previous '
                                       'version was restored.\n')
        self.assertEqual(app.quit(), 0)


def descendants(root):
    """(id, command name) of every process below the process `root`."""
    children = {}
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/stat' % name) as f:
                stat = f.read()
            with open('/proc/%s/comm' % name) as f:
                comm = f.read().strip()
        except OSError:
            continue
        parent = int(stat[stat.rindex(')') + 2:].split()[1])
        children.setdefault(parent, []).append((int(name), comm))
    found, pending = [], [root]
    while pending:
        for pid, comm in children.get(pending.pop(), []):
            pending.append(pid)
            found.append((pid, comm))
    return found


def web_processes(root):
    """The ids of the WebKit web processes below the process `root`."""
    return [pid for pid, comm in descendants(root) if comm.startswith('WebKitWebProces')]


class Crashes(unittest.TestCase):
    def crash(self, app):
        """Kills the page's web process, as a crash would end it."""
        deadline = time.monotonic() + WAIT
        while not web_processes(app.proc.pid):
            self.assertLess(time.monotonic(), deadline, 'no web process')
            time.sleep(0.05)
        for pid in web_processes(app.proc.pid):
            os.kill(pid, signal.SIGKILL)

    def reloaded(self, app):
        """Waits until a fresh page (without the marker of the old one) is up."""
        deadline = time.monotonic() + WAIT
        while True:
            try:
                if app.eval("return location.href === 'corva://app/' && !window.__corvaOld && "
                            "document.readyState === 'complete';"):
                    return
            except AssertionError:
                pass  # no page to evaluate in yet
            self.assertLess(time.monotonic(), deadline, 'the page did not come back')
            time.sleep(0.05)

    def crash_screen(self, app):
        app.send(cmd='crash-screen')
        return app.expect('crash-screen')['shown']

    def test_back_off_then_error_screen_and_reload_keeps_session_storage(self):
        app = App()
        self.addCleanup(app.close)
        app.expect('started')
        app.loaded()
        app.eval("sessionStorage.setItem('corva.crash-test', 'kept'); return true;")
        mark = app.stderr_mark()
        reloads = []
        for n in range(2):
            app.eval('window.__corvaOld = true; return true;')
            self.crash(app)
            self.reloaded(app)
            reloads.append(app.eval("return sessionStorage.getItem('corva.crash-test');"))
            self.assertFalse(self.crash_screen(app))
        # A page's session storage outlives its web process: drafts kept
        # there come back with the page.
        self.assertEqual(reloads, ['kept', 'kept'])
        lines = [LOG_LINE.match(l).group(2) for l in app.log_lines(mark)]
        self.assertEqual(lines, ['web page ended unexpectedly; reloading',
                                 'web page ended unexpectedly; reloading in 1 s'])
        # The third within a minute: no more reloads, the error screen.
        app.eval('window.__corvaOld = true; return true;')
        self.crash(app)
        deadline = time.monotonic() + WAIT
        while not self.crash_screen(app):
            self.assertLess(time.monotonic(), deadline, 'no error screen')
            time.sleep(0.05)
        time.sleep(1.5)  # longer than any back-off so far: it stays
        self.assertTrue(self.crash_screen(app))
        self.assertEqual([LOG_LINE.match(l).group(2) for l in app.log_lines(mark)][2:],
                         ['web page ended unexpectedly 3 times in a minute; showing the error screen'])
        # Its Reload button (focused, pressed from the keyboard) brings the
        # page back.
        win = xdotool('search', '--sync', '--onlyvisible', '--name', '^Corvamesh$').split()[0]
        xdotool('windowfocus', '--sync', win)
        xdotool('key', '--window', win, 'Return')
        self.reloaded(app)
        self.assertFalse(self.crash_screen(app))
        self.assertEqual(app.eval("return sessionStorage.getItem('corva.crash-test');"), 'kept')
        self.assertEqual(app.quit(), 0)


class StalledServer:
    """A TCP listener on loopback that accepts connections and never answers:
    an update server that hangs in the middle of the TLS handshake."""

    def __init__(self):
        import socket
        self.sock = socket.socket()
        self.sock.bind(('127.0.0.1', 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


class QuitWhileBusy(unittest.TestCase):
    def test_quit_does_not_wait_for_a_stalled_update_check(self):
        # Nothing checks for updates below a folder others can change.
        program = program_in_private_folder(self)
        server = StalledServer()
        self.addCleanup(server.close)
        for how in ['quit hook', 'SIGTERM']:
            with self.subTest(how=how):
                app = App(env={'CORVA_TEST_UPDATE_ORIGIN': 'https://127.0.0.1:%d' % server.port},
                          program=program)
                self.addCleanup(app.close)
                app.expect('started')
                app.loaded()
                # The page's own check, left running, beside the periodic one.
                app.eval('window.__check = window.webkit.messageHandlers.corva.postMessage('
                         'JSON.stringify({c: 1e9, id: 3720228946, args: []})); return true;')
                deadline = time.monotonic() + WAIT
                while app.eval('return JSON.parse(await window.webkit.messageHandlers.corva.'
                               'postMessage(JSON.stringify({c: 1, id: 3410801660, args: []})))'
                               '.result.state;') != 'checking':
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
                started = time.monotonic()
                if how == 'quit hook':
                    app.send(cmd='quit')
                else:
                    app.proc.send_signal(signal.SIGTERM)
                # A hang, not a speed: the check alone would hold the quit
                # for its 15 minutes.
                app.proc.wait(timeout=30)
                self.assertLess(time.monotonic() - started, 30)
                self.assertEqual(app.wait(), 0)


class DevHost(unittest.TestCase):
    def test_bridge_over_loopback_http(self):
        import urllib.request
        import urllib.error
        env = dict(os.environ, CORVAMESH_API_ADDRESS='127.0.0.1:9')
        proc = subprocess.Popen([os.environ['CORVA_DEVHOST']], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=env)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        line = proc.stdout.readline().strip()
        # The token travels in the fragment, which no request carries.
        m = re.fullmatch(r'bridge-url (http://127\.0\.0\.1:(\d+))/#token=([0-9a-f]+)', line)
        self.assertIsNotNone(m, line)
        origin, token = m.group(1), m.group(3)

        def post(body, headers):
            req = urllib.request.Request(origin + '/bridge', data=body.encode(), headers=headers)
            try:
                with urllib.request.urlopen(req, timeout=WAIT) as res:
                    return res.status, json.loads(res.read())
            except urllib.error.HTTPError as e:
                return e.code, None

        status = json.dumps({'c': 1, 'id': 3410801660, 'args': []})
        self.assertEqual(post(status, {'X-Corva-Token': token})[1]['result']['state'], 'disabled')
        self.assertEqual(post(status, {'X-Corva-Token': token + 'x'})[0], 403)
        self.assertEqual(post(status, {'X-Corva-Token': token, 'Origin': 'http://evil.example'})[0], 403)
        self.assertEqual(post(status, {'Cookie': 'token=' + token})[0], 403)
        with urllib.request.urlopen(origin + '/', timeout=WAIT) as res:
            self.assertEqual(res.headers['Content-Type'], 'text/html; charset=utf-8')
            self.assertIn("script-src 'self'", res.headers['Content-Security-Policy'])
        proc.send_signal(signal.SIGTERM)
        rc = proc.wait(timeout=WAIT)
        if rc != 0:
            sys.stderr.write(proc.stderr.read())
        self.assertEqual(rc, 0)


class NotificationPaths(unittest.TestCase):
    """What GLib does with a notification depends on who is on the bus: with
    an owner of org.gtk.Notifications (GNOME Shell) it goes there, where
    title and body are plain text; else to org.freedesktop.Notifications,
    which reads the body as markup only when it lists body-markup."""

    @classmethod
    def setUpClass(cls):
        global FAKE, GTK
        FAKE = FAKE or FakeNotifications()
        GTK = GTK or FakeGtkNotifications()

    def test_only_a_body_read_as_markup_is_escaped(self):
        from gi.repository import GLib
        title, body = 'R&D', "I'm here & ok"
        markup = ['body', 'body-markup', 'actions']
        for gtk, caps, want_body in [(True, markup, body),
                                     (False, markup, GLib.markup_escape_text(body)),
                                     (False, ['body', 'actions'], body)]:
            with self.subTest(gtk=gtk, caps=caps):
                GTK.own(gtk)
                FAKE.caps = caps
                app = App()
                self.addCleanup(app.close)
                GTK.data_dirs = entry_dirs(app)
                app.expect('started')
                app.loaded()
                app.send(cmd='notify', message={'chatId': 'c1', 'messageId': 'm1', 'threadId': '',
                                                'senderName': title, 'preview': body}, open=False)
                app.expect('notified')
                note = (GTK if gtk else FAKE).next()
                self.assertEqual((note.get('title', note.get('summary')), note['body']),
                                 (title, want_body))
                self.assertEqual(app.quit(), 0)
                # Nothing went the other way.
                self.assertTrue((FAKE if gtk else GTK).shown.empty())


CASES = {
    'devhost': DevHost,
    'address': Address, 'shipped_routes': ShippedRoutes, 'helper': Helper,
    'second_instance': SecondInstance, 'window': Window, 'notifications': Notifications,
    'gtk_notifications': GtkNotifications, 'notification_paths': NotificationPaths,
    'no_bus': NoBus, 'quit': Quit,
    'update_start': UpdateStart, 'crashes': Crashes, 'quit_while_busy': QuitWhileBusy,
}

if __name__ == '__main__':
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit(__doc__)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(CASES[sys.argv[1]])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
