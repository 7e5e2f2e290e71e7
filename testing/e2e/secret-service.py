#!/usr/bin/python3
"""A stand-in Secret Service whose prompts the user always dismisses.

    secret-service.py LOG

Owns org.freedesktop.secrets as a desktop keyring would that has no login
collection yet: nothing is stored, a write asks for the collection to be
created and an unlock asks for its password, each through a prompt that
is dismissed a moment after it shows (CORVA_PROMPT_MS, default 300). Each
prompt shown appends a line "prompt" to LOG. Writes "ready" to standard
output once it owns the name; ends with the bus or on SIGTERM.
"""
import os
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.secrets'
SERVICE = 'org.freedesktop.Secret.Service'
PROMPT = 'org.freedesktop.Secret.Prompt'
PROPERTIES = 'org.freedesktop.DBus.Properties'
ROOT = '/org/freedesktop/secrets'


class Prompt(dbus.service.Object):
    def __init__(self, bus, path, log):
        super().__init__(bus, path)
        self.log = log
        self.done = False

    @dbus.service.method(PROMPT, in_signature='s', out_signature='')
    def Prompt(self, window):
        self.log.write('prompt\n')
        self.log.flush()
        GLib.timeout_add(int(os.environ.get('CORVA_PROMPT_MS', '300')), self.finish)

    @dbus.service.method(PROMPT, in_signature='', out_signature='')
    def Dismiss(self):
        self.finish()

    def finish(self):
        if not self.done:
            self.done = True
            self.Completed(True, dbus.ObjectPath('/', variant_level=1))
        return False

    @dbus.service.signal(PROMPT, signature='bv')
    def Completed(self, dismissed, result):
        pass


class Service(dbus.service.Object):
    def __init__(self, bus, log):
        self.name = dbus.service.BusName(NAME, bus, do_not_queue=True)
        super().__init__(self.name, ROOT)
        self.bus = bus
        self.log = log
        self.count = 0

    def prompt(self):
        self.count += 1
        path = f'{ROOT}/prompt/p{self.count}'
        Prompt(self.bus, path, self.log)
        return dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature='sv', out_signature='vo')
    def OpenSession(self, algorithm, value):
        if algorithm != 'plain':
            # libsecret then falls back to a plain session.
            raise dbus.exceptions.DBusException('only plain sessions', name='org.freedesktop.DBus.Error.NotSupported')
        self.count += 1
        return (dbus.String('', variant_level=1), dbus.ObjectPath(f'{ROOT}/session/s{self.count}'))

    @dbus.service.method(SERVICE, in_signature='a{sv}s', out_signature='oo')
    def CreateCollection(self, properties, alias):
        return (dbus.ObjectPath('/'), self.prompt())

    @dbus.service.method(SERVICE, in_signature='a{ss}', out_signature='aoao')
    def SearchItems(self, attributes):
        return (dbus.Array([], signature='o'), dbus.Array([], signature='o'))

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Unlock(self, objects):
        return (dbus.Array([], signature='o'), self.prompt())

    @dbus.service.method(SERVICE, in_signature='ao', out_signature='aoo')
    def Lock(self, objects):
        return (dbus.Array(objects, signature='o'), dbus.ObjectPath('/'))

    @dbus.service.method(SERVICE, in_signature='s', out_signature='o')
    def ReadAlias(self, name):
        return dbus.ObjectPath('/')

    @dbus.service.method(SERVICE, in_signature='aoo', out_signature='a{o(oayays)}')
    def GetSecrets(self, items, session):
        return dbus.Dictionary({}, signature='o(oayays)')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, prop):
        if prop == 'Collections':
            return dbus.Array([], signature='o', variant_level=1)
        raise dbus.exceptions.DBusException('no such property', name='org.freedesktop.DBus.Error.InvalidArgs')

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary({'Collections': dbus.Array([], signature='o')}, signature='sv')


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = open(sys.argv[1], 'a')
    loop = GLib.MainLoop()
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    Service(bus, log)
    print('ready', flush=True)
    loop.run()


if __name__ == '__main__':
    main()
