#!/usr/bin/python3
"""Stands in for the service manager (org.freedesktop.systemd1) on a test's
private system bus, as far as systemd-timedated asks it: the properties of the
time synchronisation units. The unit named on the command line is loaded and
active or inactive as the state file says at that moment; every other unit is
not found. Each question is logged on standard output.

Usage: systemd1-standin.py ADDRESS UNIT STATE_FILE
"""
import re
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PROPERTIES = 'org.freedesktop.DBus.Properties'
UNITS = '/org/freedesktop/systemd1/unit'


def unit_name(path):
    # Object paths carry unit names with every byte but [A-Za-z0-9] as _xx.
    return re.sub(r'_([0-9a-f]{2})', lambda m: chr(int(m.group(1), 16)), path.lstrip('/'))


class Units(dbus.service.FallbackObject):
    def __init__(self, bus, unit, state_file):
        super().__init__(bus, UNITS)
        self.unit = unit
        self.state_file = state_file

    def properties(self, path):
        name = unit_name(path)
        if name != self.unit:
            return {'Id': name, 'LoadState': 'not-found', 'ActiveState': 'inactive',
                    'SubState': 'dead', 'UnitFileState': ''}
        try:
            with open(self.state_file) as f:
                active = f.read().strip() == 'active'
        except OSError:
            active = False
        return {'Id': name, 'LoadState': 'loaded',
                'ActiveState': 'active' if active else 'inactive',
                'SubState': 'running' if active else 'dead',
                'UnitFileState': 'enabled' if active else 'disabled'}

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}', rel_path_keyword='path')
    def GetAll(self, interface, path):
        answer = self.properties(path)
        print('GetAll', answer['Id'], answer['ActiveState'], flush=True)
        return dbus.Dictionary(answer, signature='sv')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v', rel_path_keyword='path')
    def Get(self, interface, name, path):
        answer = self.properties(path)
        print('Get', answer['Id'], name, flush=True)
        if name not in answer:
            raise dbus.exceptions.DBusException('Unknown property ' + name,
                                                name='org.freedesktop.DBus.Error.UnknownProperty')
        return dbus.String(answer[name], variant_level=1)


def main():
    address, unit, state_file = sys.argv[1:4]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    # Both live as long as the loop runs: the object answers, the name routes to it.
    units = Units(bus, unit, state_file)
    name = dbus.service.BusName('org.freedesktop.systemd1', bus, do_not_queue=True)
    print('systemd1 stand-in ready for', unit, name.get_name(), units.unit, flush=True)
    GLib.MainLoop().run()


if __name__ == '__main__':
    main()
