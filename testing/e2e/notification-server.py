#!/usr/bin/python3
"""A stand-in desktop notification server for the real-window tests.

    notification-server.py [--gtk]

Without --gtk it owns org.freedesktop.Notifications, as KDE Plasma, XFCE
and most other desktops serve it. With --gtk it owns org.gtk.Notifications
and answers as GNOME Shell does: a notification of an application id with
no desktop entry in $XDG_DATA_HOME or $XDG_DATA_DIRS is refused with
org.gtk.Notifications.InvalidApp.

Writes "ready" once it owns the name, then one JSON line per notification
shown to standard output: {"id": ..., "app": ..., "summary": ...,
"body": ..., "actions": [...]}, and {"refused": app} for a refused one.
Reads "click ID" lines on standard input and clicks that notification as
the desktop does: ActionInvoked "default" for freedesktop, the default
action activated on the application's own object for GNOME Shell.
Ends with the bus, at the end of its input, or on SIGTERM.
"""
import json
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

FREEDESKTOP = 'org.freedesktop.Notifications'
GTK = 'org.gtk.Notifications'


def emit(record):
    print(json.dumps(record), flush=True)


class Freedesktop(dbus.service.Object):
    def __init__(self, bus):
        self.next_id = 1
        self.name = dbus.service.BusName(FREEDESKTOP, bus, do_not_queue=True)
        super().__init__(self.name, '/org/freedesktop/Notifications')

    @dbus.service.method(FREEDESKTOP, in_signature='', out_signature='as')
    def GetCapabilities(self):
        return ['body', 'actions']

    @dbus.service.method(FREEDESKTOP, in_signature='', out_signature='ssss')
    def GetServerInformation(self):
        return ('stand-in', 'corvamesh tests', '1', '1.2')

    @dbus.service.method(FREEDESKTOP, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) or self.next_id
        self.next_id += 1
        emit({'id': nid, 'app': str(app), 'summary': str(summary), 'body': str(body),
              'actions': [str(a) for a in actions]})
        return nid

    @dbus.service.method(FREEDESKTOP, in_signature='u', out_signature='')
    def CloseNotification(self, nid):
        pass

    @dbus.service.signal(FREEDESKTOP, signature='us')
    def ActionInvoked(self, nid, key):
        pass

    def click(self, nid):
        self.ActionInvoked(dbus.UInt32(int(nid)), 'default')


def has_entry(app_id):
    home = os.environ.get('XDG_DATA_HOME') or os.path.join(os.environ.get('HOME', '/'), '.local/share')
    dirs = [home] + (os.environ.get('XDG_DATA_DIRS') or '/usr/local/share:/usr/share').split(':')
    return any(os.path.isfile(os.path.join(d, 'applications', app_id + '.desktop')) for d in dirs if d)


class Gtk(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.shown = {}
        self.name = dbus.service.BusName(GTK, bus, do_not_queue=True)
        super().__init__(self.name, '/org/gtk/Notifications')

    @dbus.service.method(GTK, in_signature='ssa{sv}', out_signature='')
    def AddNotification(self, app_id, nid, notification):
        if not has_entry(str(app_id)):
            emit({'refused': str(app_id)})
            raise dbus.exceptions.DBusException(
                'The app for desktop ID "%s" could not be found' % app_id,
                name='org.gtk.Notifications.InvalidApp')
        key = str(app_id) + '/' + str(nid)
        self.shown[key] = (str(app_id), notification)
        emit({'id': key, 'app': str(app_id), 'summary': str(notification.get('title', '')),
              'body': str(notification.get('body', '')),
              'actions': ['default'] if 'default-action' in notification else []})

    @dbus.service.method(GTK, in_signature='ss', out_signature='')
    def RemoveNotification(self, app_id, nid):
        self.shown.pop(str(app_id) + '/' + str(nid), None)

    def click(self, key):
        app_id, notification = self.shown[key]
        action = str(notification['default-action'])
        target = notification.get('default-action-target')
        app = self.bus.get_object(app_id, '/' + app_id.replace('.', '/'))
        app.ActivateAction(action[len('app.'):] if action.startswith('app.') else action,
                           dbus.Array([target] if target is not None else [], signature='v'),
                           dbus.Dictionary({}, signature='sv'),
                           dbus_interface='org.freedesktop.Application',
                           reply_handler=lambda: None,
                           error_handler=lambda e: print(e, file=sys.stderr, flush=True))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = (Gtk if '--gtk' in sys.argv[1:] else Freedesktop)(bus)
    loop = GLib.MainLoop()

    def command(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.startswith('click '):
            server.click(line[len('click '):].strip())
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    bus.call_on_disconnection(lambda _: loop.quit())
    print('ready', flush=True)
    loop.run()
    return 0


if __name__ == '__main__':
    sys.exit(main())
