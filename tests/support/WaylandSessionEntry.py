#!/usr/bin/python3
# A GTK paste target for the Wayland tests, run as a separate process by Debian's python3 (which has
# the GObject bindings): one window with one entry, accessible name "entry". GDK_BACKEND chooses
# a Wayland-native window or an Xwayland one. Prints "ready <pid> <display class>" once the window
# is shown, "active 0|1" when it loses or gains keyboard focus, and "text <base64>" on every edit.
# Commands on stdin, each answered with "ok" (or "error"):
#   set <base64>   replace the entry's text
#   present        raise the window and focus the entry
import base64
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def main():
    window = Gtk.Window(title="wayland entry target")
    window.set_default_size(420, 120)
    entry = Gtk.Entry()
    entry.get_accessible().set_name("entry")
    window.add(entry)
    window.connect("destroy", Gtk.main_quit)
    entry.connect("changed", lambda e: say("text " + base64.b64encode(e.get_text().encode()).decode()))
    window.connect("notify::is-active", lambda w, _: say("active %d" % int(w.is_active())))

    def on_command(source, condition):
        raw = sys.stdin.readline()
        if not raw:
            Gtk.main_quit()
            return False
        words = raw.split()
        done = False
        if words[:1] == ["set"]:
            entry.set_text(base64.b64decode(words[1]).decode() if len(words) > 1 else "")
            done = True
        elif words == ["present"]:
            window.present()
            entry.grab_focus()
            done = True
        say("ok" if done else "error")
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_command)
    window.show_all()
    entry.grab_focus()
    say("ready %d %s" % (os.getpid(), window.get_display().__gtype__.name))
    Gtk.main()


main()
