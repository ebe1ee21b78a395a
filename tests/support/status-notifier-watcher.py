#!/usr/bin/python3
# A StatusNotifierItem host as a panel such as waybar runs it: owns the watcher's name
# on the session bus given as the first argument and prints "item NAME" for every icon
# that registers, "ready" once the name is owned and "host" once its host is registered.
# With "--host-after SECONDS" the host registers that long after the name was taken, as
# waybar's does a moment after it; with "--host-after -1" only when a line "host" comes
# on standard input. Until then IsStatusNotifierHostRegistered is false.
import argparse
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.kde.StatusNotifierWatcher"
# Written out because clients read the properties by what introspection lists.
INTROSPECTION = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>
"""


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []
        self.host = False

    def register_host(self):
        if self.host:
            return False
        self.host = True
        print("host", flush=True)
        self.StatusNotifierHostRegistered()
        self.PropertiesChanged(NAME, {"IsStatusNotifierHostRegistered": dbus.Boolean(True)}, [])
        return False

    @dbus.service.method(NAME, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Some items pass their object path: the sender's name is the service then.
        if service.startswith("/"):
            service = sender
        self.items.append(service)
        print("item", service, flush=True)
        self.StatusNotifierItemRegistered(service)

    @dbus.service.method(NAME, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NAME, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(dbus.PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
        }


parser = argparse.ArgumentParser()
parser.add_argument("bus")
parser.add_argument("--host-after", type=float, default=0)
arguments = parser.parse_args()

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(arguments.bus)
watcher = Watcher(bus)
bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
print("ready", flush=True)


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        return False
    if line.strip() == "host":
        watcher.register_host()
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
if arguments.host_after > 0:
    GLib.timeout_add(int(arguments.host_after * 1000), watcher.register_host)
elif arguments.host_after == 0:
    watcher.register_host()
GLib.MainLoop().run()
