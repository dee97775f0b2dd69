#!/usr/bin/python3
"""The client as a screen reader sees it: its objects on the AT-SPI bus.

  atspi_probe.py PID tree          every object of the program, one a line
  atspi_probe.py PID focused       the object with the keyboard focus
  atspi_probe.py PID listen SEC    the events a screen reader hears for SEC
                                   seconds (printed as they come)

An object's line is "role<TAB>name<TAB>states", the states by their AT-SPI
names in alphabetical order, comma-separated. An event's line is
"event<TAB>type<TAB>detail1<TAB>" followed by its source's line.
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def states(acc):
    names = []
    for s in acc.get_state_set().get_states():
        names.append(s.value_nick)
    return ",".join(sorted(names))


def line(acc):
    try:
        return "%s\t%s\t%s" % (acc.get_role_name(), acc.get_name() or "", states(acc))
    except GLib.Error as e:
        return "gone\t%s\t" % e.message


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            continue
    return None


def walk(acc, depth=0):
    yield acc
    if depth > 30:
        return
    try:
        count = acc.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = acc.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    pid, command = int(sys.argv[1]), sys.argv[2]
    # Ask the program every time: a screen reader's cache would hide what
    # the test wants to see change.
    Atspi.set_timeout(5000, 10000)
    if command == "listen":
        seconds = float(sys.argv[3])

        def heard(event):
            try:
                if event.source.get_process_id() != pid:
                    return
            except GLib.Error:
                return
            print("event\t%s\t%d\t%s" % (event.type, event.detail1, line(event.source)), flush=True)

        listener = Atspi.EventListener.new(heard)
        for kind in ("object:state-changed:showing", "window:activate", "window:create",
                     "object:property-change:accessible-name", "object:state-changed:checked",
                     "focus:", "object:announcement"):
            listener.register(kind)
        print("listening", flush=True)
        GLib.timeout_add(int(seconds * 1000), lambda: Atspi.event_quit())
        Atspi.event_main()
        return 0
    app = application(pid)
    if app is None:
        print("no application of pid %d" % pid, file=sys.stderr)
        return 1
    app.clear_cache()
    for acc in walk(app):
        if command == "tree":
            print(line(acc))
        elif command == "focused":
            try:
                if acc.get_state_set().contains(Atspi.StateType.FOCUSED):
                    print(line(acc))
            except GLib.Error:
                pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
