#!/usr/bin/python3
# The program as a screen reader sees it through AT-SPI: prints one JSON object with
# the names of its windows and, for each menu entry, the shortcut the screen reader
# would say. Prints {} while no application of the name given as the first argument
# is registered. The session bus and display are those of the environment.
import json
import sys

import pyatspi


def walk(node, depth, entries):
    if node is None or depth > 12:
        return
    try:
        if node.getRole() == pyatspi.ROLE_MENU_ITEM:
            action = node.queryAction()
            entries[node.name] = action.getKeyBinding(0) if action.nActions > 0 else ""
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1, entries)
    except Exception:  # a node that went away while it was read
        pass


desktop = pyatspi.Registry.getDesktop(0)
result = {}
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is None or app.name != sys.argv[1]:
        continue
    entries = {}
    windows = []
    for j in range(app.childCount):
        window = app.getChildAtIndex(j)
        windows.append(window.name)
        walk(window, 0, entries)
    result = {"windows": windows, "shortcuts": entries}
print(json.dumps(result, ensure_ascii=False))
