"""The AT-SPI client of atspi_e2e.sh: reads vesk-demo's grid as a screen reader does.

    atspi_check.py DATABASE

Exits with 0 when the table, its cells and the focus events are as the database says, with 1
and a message saying what differs otherwise.
"""

import sqlite3
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

events = []


def fail(message):
    print(f"atspi_check: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


def pump(seconds):
    """Lets the events the client listens to arrive."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while GLib.MainContext.default().iteration(False):
            pass
        time.sleep(0.02)


def find_application(name, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_name() == name:
                return application
        time.sleep(0.2)
    fail(f"no application named {name} on the AT-SPI bus")


def find_role(node, role, depth=0):
    if node is None or depth > 12:
        return None
    if node.get_role() == role:
        return node
    for index in range(node.get_child_count()):
        found = find_role(node.get_child_at_index(index), role, depth + 1)
        if found is not None:
            return found
    return None


def focused_cell(table):
    for index in range(table.get_child_count()):
        child = table.get_child_at_index(index)
        if child.get_state_set().contains(Atspi.StateType.FOCUSED):
            return child.get_name()
    return None


def expect(what, actual, expected):
    if actual != expected:
        fail(f"{what}: got {actual!r}, expected {expected!r}")


def main():
    database = sqlite3.connect(sys.argv[1])
    records = database.execute("SELECT field1, field2 FROM main ORDER BY rowid").fetchall()
    texts = [[str(value) for value in record] for record in records]

    application = find_application("vesk-demo")
    table = find_role(application, Atspi.Role.TABLE)
    if table is None:
        fail("the program shows no table")
    cells = table.get_table_iface()
    expect("rows", cells.get_n_rows(), len(records))
    expect("columns", cells.get_n_columns(), 2)
    expect("headers", [cells.get_column_description(c) for c in range(2)],
           ["field 1", "field 2"])
    for row in (0, 1, 2, len(records) - 1):
        expect(f"row {row}", [cells.get_accessible_at(row, c).get_name() for c in range(2)],
               texts[row])

    listener = Atspi.EventListener.new(
        lambda event: events.append((event.type, event.source.get_role(),
                                     event.source.get_name())))
    listener.register("focus:")

    # A click on the second row gives the grid the focus and makes the row current.
    cell = cells.get_accessible_at(1, 0)
    extents = cell.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    subprocess.run(["xdotool", "mousemove", str(extents.x + 5),
                    str(extents.y + extents.height // 2), "click", "1"], check=True)
    pump(1.0)
    expect("focused cell after the click", focused_cell(table), texts[1][0])
    for row in (2, 3):
        events.clear()
        subprocess.run(["xdotool", "key", "Down"], check=True)
        end = time.monotonic() + 5
        while time.monotonic() < end and not any(e[1] == Atspi.Role.TABLE_CELL for e in events):
            pump(0.1)
        heard = [name for kind, role, name in events if role == Atspi.Role.TABLE_CELL]
        expect(f"what the screen reader hears on Down to row {row + 1}", heard, [texts[row][0]])
        expect(f"focused cell on row {row + 1}", focused_cell(table), texts[row][0])
    print("atspi_check: the screen reader reads the current record:",
          ", ".join(texts[row][0] for row in (1, 2, 3)))


main()
