#!/usr/bin/python3
"""A running instance on its way out, in the place of zirorez: it owns the
instance's bus name and, at the first Open, gives the name up (as a closing
zirorez does) and answers "not taken" only once another connection owns the
name: the launch that asked then meets a name taken by another launch.

    closing_instance.py BUS_ADDRESS STATE_FILE

STATE_FILE gets a line "owned" once it owns the name, "released" once it has
given it up, and "answered" once it has refused the call."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "com.zirorez.desktop"
INTERFACE = """<node><interface name='com.zirorez.desktop.Instance'>
<method name='Open'><arg type='aay' name='files' direction='in'/>
<arg type='a{sv}' name='platform_data' direction='in'/>
<arg type='b' name='taken' direction='out'/></method>
<method name='Commit'><arg type='t' name='batch' direction='in'/></method>
<method name='Cancel'><arg type='t' name='batch' direction='in'/></method>
</interface></node>"""


def main():
    address, state = sys.argv[1], sys.argv[2]
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def bus(method, parameters, reply):
        return connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", method, parameters,
                                    GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 5000, None)

    def note(line):
        with open(state, "a") as f:
            f.write(line + "\n")

    def other_owner():
        try:
            owner = bus("GetNameOwner", GLib.Variant("(s)", (NAME,)), "(s)").unpack()[0]
        except GLib.Error:
            return False
        return owner != connection.get_unique_name()

    def method_call(_connection, _sender, _path, _interface, method, _parameters, invocation):
        if method != "Open":
            invocation.return_value(None)
            return
        bus("ReleaseName", GLib.Variant("(s)", (NAME,)), "(u)")
        note("released")

        def answer():
            if not other_owner():
                return GLib.SOURCE_CONTINUE
            invocation.return_value(GLib.Variant("(b)", (False,)))
            connection.flush_sync(None)
            note("answered")
            return GLib.SOURCE_REMOVE
        GLib.timeout_add(20, answer)

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/com/zirorez/desktop", info, method_call, None, None)
    # Without queueing: 1 is the primary owner.
    if bus("RequestName", GLib.Variant("(su)", (NAME, 4)), "(u)").unpack()[0] != 1:
        sys.exit("the name is owned already")
    note("owned")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
