#!/usr/bin/python3
# Looks at a tray item as a tray host does, over the session bus, and prints JSON:
#   tray_client.py <bus name> <item path> show          {"status", "title", "icon", "items": [...]}
#   tray_client.py <bus name> <item path> click <label>  clicks the menu item with that label
# Each item: {"id", "label", "enabled", "toggle_type", "toggle_state", "separator"}.
import json, sys, time

from gi.repository import Gio, GLib

name, path, command = sys.argv[1], sys.argv[2], sys.argv[3]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(obj, iface, method, args, reply_type):
    return bus.call_sync(name, obj, iface, method, args, GLib.VariantType(reply_type),
                         Gio.DBusCallFlags.NONE, 5000, None).unpack()


def prop(key):
    return call(path, "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", key)), "(v)")[0]


menu = prop("Menu")
_revision, (_root, _props, children) = call(menu, "com.canonical.dbusmenu", "GetLayout",
                                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
items = []
for (item_id, props, _sub) in children:
    items.append({
        "id": item_id,
        "label": props.get("label", "").replace("_", ""),
        "enabled": props.get("enabled", True),
        "toggle_type": props.get("toggle-type", ""),
        "toggle_state": props.get("toggle-state", -1),
        "separator": props.get("type", "") == "separator",
    })

if command == "show":
    print(json.dumps({"status": prop("Status"), "title": prop("Title"), "icon": prop("IconName"),
                      "items": items}))
elif command == "click":
    target = [i for i in items if i["label"] == sys.argv[4]]
    if not target:
        sys.exit("no item " + sys.argv[4])
    call(menu, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (target[0]["id"], "clicked", GLib.Variant("i", 0),
                                 int(time.time()))), "()")
    print("{}")
