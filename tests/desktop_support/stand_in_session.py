#!/usr/bin/python3
# Stand-ins for the parts of a desktop session the app talks to over the session bus: the tray host
# (org.kde.StatusNotifierWatcher) and the notification server (org.freedesktop.Notifications).
# Each registered tray item is written to <dir>/tray-items as "<bus name> <object path>", each
# notification to <dir>/notifications as one JSON object ({"app", "summary", "body",
# "desktop_entry"}). Runs until killed.
#   stand_in_session.py <dir>
import json, os, sys, time

from gi.repository import Gio, GLib

out_dir = sys.argv[1]

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""

items = []
next_id = [1]


def append(name, line):
    with open(os.path.join(out_dir, name), "a") as f:
        f.write(line + "\n")


def on_watcher_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        # An item may name its object path only; its bus name is then the caller's.
        name, obj = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
        items.append(name + obj)
        append("tray-items", name + " " + obj)
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered",
                         GLib.Variant("(s)", (name + obj,)))
    invocation.return_value(None)


def on_watcher_property(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_notifications_call(conn, sender, path, iface, method, params, invocation):
    print("%.3f %s %s" % (time.time(), sender, method), file=sys.stderr, flush=True)
    if method == "Notify":
        app, _replaces, _icon, summary, body, actions, hints, _timeout = params.unpack()
        append("notifications", json.dumps({"app": app, "summary": summary, "body": body,
                                            "desktop_entry": hints.get("desktop-entry", "")}))
        invocation.return_value(GLib.Variant("(u)", (next_id[0],)))
        next_id[0] += 1
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "ostrel", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_bus(conn, _name):
    watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", watcher, on_watcher_call, on_watcher_property)
    notifications = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
    conn.register_object("/org/freedesktop/Notifications", notifications, on_notifications_call)


def on_name(_conn, name):
    append("session-names", name)


for bus_name in ("org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications"):
    Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE,
                     on_bus if bus_name.startswith("org.kde") else None, on_name, None)
GLib.MainLoop().run()
