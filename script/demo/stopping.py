"""script/demo/stopping.py - the commands that script/readme runs, each in a session of its own, and
how a signal ends them all.
"""

import collections
import os
import signal
import subprocess
import threading

from demo import runner


def run(command, input=None, timeout=None, **options):
    """Runs a command as subprocess.run(capture_output=True, text=True) does, in
    a session of its own: the processes it starts stay in its process group,
    even those that Wine hands to another parent (winedbg), so that a stop
    finds them all."""
    if STOPPING.is_set():
        raise Stopped(signal.SIGTERM)
    if getattr(HELD, "locks", None) and "env" not in options:
        options["env"] = dict(os.environ, DEMO_LOCKED=HELD.locks)
    with subprocess.Popen(command, stdin=None if input is None else subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd=runner.ROOT, start_new_session=True,
                          **options) as process:
        GROUPS.add(process.pid)
        try:
            out, err = process.communicate(input, timeout)
        except BaseException:
            process.kill()
            raise
    return subprocess.CompletedProcess(command, process.returncode, out, err)


runner.RUN = run


# The build trees' locks that this thread holds (script/lock's DEMO_LOCKED),
# which the commands it runs hold with it.
HELD = threading.local()


class Refused(Exception):
    """A run that ends before it writes anything; the message says why, a line a fault."""


class Stopped(BaseException):
    """An ending signal, raised where the run is, so that it unwinds to one line."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


# The signals that end a run. They are held while files are replaced, so that a
# write ends with every file new, or before it began, with every file old.
ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


STOPPING = threading.Event()


# The process groups of the commands run() started.
GROUPS = set()


# Every process that a stop has sent its signal to: one whose parent ends
# before it (a shell's child, gdb's program) leaves this one's tree, not this list.
ENDED = set()


def processes():
    """Each live process's parent and process group, as /proc has them; a zombie
    has ended already."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, encoding="utf-8", errors="replace") as text:
                # The fields after the name in parentheses: the state, the parent, the group.
                state, parent, group = text.read().rsplit(")", 1)[1].split()[:3]
        except (OSError, ValueError):
            continue
        if state != "Z":
            parents[int(entry)] = (int(parent), int(group))
    return parents


def end_descendants(signum):
    """Sends the signal to each process this one started, and theirs, to those
    in the groups of its commands, and to those it sent one before; says
    whether any of them is still there."""
    parents = processes()
    children = collections.defaultdict(list)
    for pid, (parent, group) in parents.items():
        children[parent].append(pid)
        if group in GROUPS:
            ENDED.add(pid)
    todo = [os.getpid()]
    while todo:
        for child in children[todo.pop()]:
            ENDED.add(child)
            todo.append(child)
    alive = [pid for pid in ENDED if pid in parents]
    for pid in alive:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass
    return bool(alive)


def stop(signum, _frame):
    """An ending signal ends the children with it (the builds, gdb, winedbg, Wine
    and the programs they run), then the run, once, however often it comes."""
    first = not STOPPING.is_set()
    STOPPING.set()
    end_descendants(signal.SIGTERM)
    if first:
        raise Stopped(signum)
