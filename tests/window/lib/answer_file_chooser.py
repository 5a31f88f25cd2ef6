#!/usr/bin/python3
"""Answers a GTK file chooser of the running program through AT-SPI, as a user would.

    answer_file_chooser.py TITLE (--path PATH | --cancel)

Waits for a dialog window named TITLE, reports on standard output (one JSON line)
the file name the dialog proposes, its action button and the filters it offers,
then types PATH into the location field and presses the action button, or presses
Cancel. Exits non-zero with a message when the dialog or a control does not appear.
"""
import argparse
import json
import sys
import time

import pyatspi

TIMEOUT = 30.0


def wait_for(find, what):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        found = find()
        if found is not None:
            return found
        time.sleep(0.05)
    sys.exit(f"answer_file_chooser: no {what} within {TIMEOUT:.0f} s")


def descendants(accessible):
    """Every control below `accessible`, but not the rows of lists: the controls
    looked for are never inside one, and GTK's row objects are short-lived."""
    for child in accessible:
        if child is None:
            continue
        yield child
        if child.getRoleName() not in ("table", "tree table", "list box"):
            yield from descendants(child)


def find(accessible, predicate):
    return next((a for a in descendants(accessible) if predicate(a)), None)


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def dialog_named(title):
    for app in pyatspi.Registry.getDesktop(0):
        if app is None:
            continue
        for window in app:
            if window is not None and window.name == title and showing(window):
                return window
    return None


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)


def location_entry(dialog):
    return find(dialog, lambda a: a.getRoleName() == "text" and showing(a)
                and a.getState().contains(pyatspi.STATE_EDITABLE))


def button(dialog, names):
    return find(dialog, lambda a: a.getRoleName() == "push button" and a.name in names and showing(a))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("title")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--path")
    group.add_argument("--cancel", action="store_true")
    options = parser.parse_args()

    dialog = wait_for(lambda: dialog_named(options.title), f"dialog named {options.title!r}")
    action = wait_for(lambda: button(dialog, ("Open", "Save")), "Open or Save button")
    entry = location_entry(dialog)
    filters = find(dialog, lambda a: a.getRoleName() == "combo box" and showing(a))
    report = {
        "action": action.name,
        "proposedName": text_of(entry) if entry is not None else None,
        "filter": filters.name if filters is not None else None,
    }
    print(json.dumps(report), flush=True)

    if options.cancel:
        button(dialog, ("Cancel",)).queryAction().doAction(0)
        return
    if entry is None:
        # The open dialog shows its location field once the user starts typing a path.
        files = wait_for(lambda: find(dialog, lambda a: a.getRoleName() == "table" and showing(a)), "file list")
        files.queryComponent().grabFocus()
        pyatspi.Registry.generateKeyboardEvent(0, "/", pyatspi.KEY_STRING)
        entry = wait_for(lambda: location_entry(dialog), "location field")
    entry.queryEditableText().setTextContents(options.path)
    wait_for(lambda: entry if text_of(entry) == options.path else None, "typed path")
    action.queryAction().doAction(0)


if __name__ == "__main__":
    main()
