#!/usr/bin/python3
"""A whole update as a screen reader user does it, through AT-SPI.

Starts the accessibility bus, then COMMAND (the tool, perhaps under the
simulated controller), finds "Search for device" by role and name, presses
it by its action, answers Yes to the question, waits for "Successfully
programmed" in the log pane, reads the bar's value and the log line by line,
checks that the accessibility events came and presses "Close". Exits with 0
when all held. START and END are shell commands (screenshots) run when the
window has come and when the update has ended.

Usage: atspi-update.py SECONDS [--start START] [--end END] -- COMMAND...
Run it with Debian's python3 inside a private D-Bus session.
"""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APP_NAME = "quorvex-update-tool"
OUTCOME = "Successfully programmed"
EVENTS = (
    "object:text-changed:insert",
    "object:property-change:accessible-value",
    "object:property-change:accessible-description",
)


class Failure(Exception):
    pass


class Session:
    def __init__(self, seconds):
        self.deadline = time.monotonic() + seconds
        self.events = []
        self.tool = None

    def pump(self):
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def wait_for(self, what, probe):
        """Polls probe() until it returns something true; fails naming what,
        at once when the tool has ended."""
        while time.monotonic() < self.deadline:
            if self.tool and self.tool.poll() is not None:
                raise Failure(f"the tool exited with {self.tool.returncode} while waiting for {what}")
            self.pump()
            try:
                found = probe()
            except Exception:  # an object gone between two calls: look again
                found = None
            if found:
                return found
            time.sleep(0.05)
        raise Failure("timed out waiting for " + what)

    def heard(self, event):
        said = event.source.description if event.type.endswith("description") else ""
        self.events.append((event.type, event.source_name, said))


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def find(node, role, name):
    return pyatspi.findDescendant(node, lambda n: n.getRole() == role and n.name == name)


def application():
    for app in children(pyatspi.Registry.getDesktop(0)):
        if app is not None and app.name == APP_NAME:
            return app
    return None


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        raise Failure(f"{button.name!r} has no Press action, only {names}")
    action.doAction(names.index("Press"))


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def lines_of(node):
    """The text line by line, as a screen reader's arrow keys read it."""
    text = node.queryText()
    lines, starts, offset = [], set(), 0
    while offset < text.characterCount:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if start not in starts:
            starts.add(start)
            lines.append(line.rstrip("\n"))
        # Qt ends a line before its newline: the next one starts after it.
        offset = max(end, offset + 1)
    return lines


def question_box(app):
    for window in children(app)[1:]:
        if window.getRole() == pyatspi.ROLE_ALERT:
            return window
    return None


def box_texts(box):
    found = pyatspi.findAllDescendants(box, lambda n: n.getRole() == pyatspi.ROLE_LABEL)
    return [label.name for label in found]


def check_update(session, app, shots):
    window = children(app)[0]
    search = session.wait_for(
        '"Search for device"', lambda: find(window, pyatspi.ROLE_PUSH_BUTTON, "Search for device"))
    run_shot(shots, "--start")
    log = find(window, pyatspi.ROLE_TEXT, "Update log")
    bar = find(window, pyatspi.ROLE_PROGRESS_BAR, "Update progress")
    if log is None or bar is None:
        raise Failure("no pane named \"Update log\" or no bar named \"Update progress\"")
    press(search)
    box = session.wait_for("the question", lambda: question_box(app))
    texts = box_texts(box)
    if "Do you want to start the update process?" not in texts:
        raise Failure(f"the question box reads {texts}")
    press(session.wait_for("Yes", lambda: find(box, pyatspi.ROLE_PUSH_BUTTON, "Yes")))
    session.wait_for(OUTCOME, lambda: OUTCOME in text_of(log))
    value = bar.queryValue()
    session.wait_for("a full bar", lambda: value.currentValue == value.maximumValue)
    lines = lines_of(log)
    if "" in lines or lines[-1] != OUTCOME:
        raise Failure(f"the log read line by line: {lines}")
    if bar.description != "100%":
        raise Failure(f"the bar says {bar.description!r}")
    labels = [target.name for relation in bar.getRelationSet()
              if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
    if labels != ["100%"]:
        raise Failure(f"the bar is labelled by {labels}, not by its percentage")
    session.wait_for("the outcome announced", lambda: any(
        kind.endswith("accessible-description") and said == OUTCOME
        for kind, _, said in session.events))
    counts = {kind: sum(1 for e in session.events if e[0].startswith(kind)) for kind in EVENTS}
    if not counts[EVENTS[0]] or not counts[EVENTS[1]]:
        raise Failure(f"events heard: {counts}")
    print(f"{len(lines)} log lines, bar {value.currentValue:.0f}/{value.maximumValue:.0f}, "
          f"events {counts}", flush=True)
    run_shot(shots, "--end")
    press(find(window, pyatspi.ROLE_PUSH_BUTTON, "Close"))


def run_shot(shots, when):
    if when in shots:
        subprocess.run(shots[when], shell=True, check=True)


def main():
    seconds = float(sys.argv[1])
    rest = sys.argv[2:]
    shots = {}
    while rest[:1] in (["--start"], ["--end"]):
        shots[rest[0]], rest = rest[1], rest[2:]
    command = rest[1:] if rest[:1] == ["--"] else rest
    session = Session(seconds)
    # The bus first, then the program: Qt 5 finds a running bus reliably.
    pyatspi.Registry.getDesktop(0)
    pyatspi.Registry.registerEventListener(session.heard, *EVENTS)
    tool = subprocess.Popen(command)
    session.tool = tool
    try:
        app = session.wait_for(APP_NAME + " on the accessibility bus", application)
        check_update(session, app, shots)
        status = tool.wait(timeout=max(1, session.deadline - time.monotonic()))
    except (Failure, subprocess.TimeoutExpired, subprocess.CalledProcessError) as failure:
        print(f"atspi-update: {failure}; the last events: {session.events[-5:]}",
              file=sys.stderr, flush=True)
        tool.terminate()
        tool.wait()
        return 1
    if status != 0:
        print(f"atspi-update: the tool exited with {status}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
