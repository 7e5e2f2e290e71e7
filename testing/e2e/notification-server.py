#!/usr/bin/python3
"""A stand-in desktop notification server for the real-window tests.

Owns org.freedesktop.Notifications on the session bus of the test run and
writes one JSON line per notification shown to standard output:
{"id": n, "app": ..., "summary": ..., "body": ..., "actions": [...]}.
Writes "ready" once it owns the name. Ends with the bus, or on SIGTERM.
"""
import json
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = 'org.freedesktop.Notifications'


class Server(dbus.service.Object):
    def __init__(self, bus):
        self.next_id = 1
        self.name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
        super().__init__(self.name, '/org/freedesktop/Notifications')

    @dbus.service.method(IFACE, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body', 'actions']

    @dbus.service.method(IFACE, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('stand-in', 'corvamesh tests', '1', '1.2')

    @dbus.service.method(IFACE, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) or self.next_id
        self.next_id += 1
        print(json.dumps({'id': nid, 'app': str(app), 'summary': str(summary), 'body': str(body),
                          'actions': [str(a) for a in actions]}), flush=True)
        return nid

    @dbus.service.method(IFACE, in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        pass


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus)  # noqa: F841 (kept alive by the loop)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    bus.call_on_disconnection(lambda _: loop.quit())
    print('ready', flush=True)
    loop.run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
