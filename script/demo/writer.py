"""script/demo/writer.py - the README, its pictures and the pages, compared with what the builds give,
or written all together or not at all.
"""

import difflib
import os
import pwd
import shutil
import signal
import stat
import tempfile

from demo import markers, runner, stopping


README = os.path.join(runner.ROOT, "README.md")


DOT = os.path.join(runner.ROOT, "pictures", "dog.dot")


SVG = os.path.join(runner.ROOT, "pictures", "dog.svg")


def compare(path, expected, limit=None):
    """A diff that names the lines where the file differs from the rendering
    (its first limit lines, if given)."""
    try:
        with open(path, encoding="utf-8") as text:
            actual = text.read().splitlines()
    except FileNotFoundError:
        actual = []
    wanted = expected.splitlines()
    if markers.masked(actual) == markers.masked(wanted):
        return True
    name = os.path.relpath(path, runner.ROOT)
    diff = list(difflib.unified_diff(actual, wanted, name, name + " as rendered", n=1, lineterm=""))
    for line in diff[:limit]:
        print(line)
    if limit is not None and len(diff) > limit:
        print("... and %d more lines of the diff" % (len(diff) - limit))
    return False


def draw(dot, path=None):
    """The SVG that Graphviz draws from the dot source (the file path, the
    README's picture unless named), or None where Graphviz is missing. A warning
    is a failure: it names a fault of the source (an arrow from a port that no
    field has) that the drawing only hides."""
    if not shutil.which("dot"):
        return None
    out = stopping.run(["dot", "-Tsvg"], input=dot)
    said = " ".join(out.stderr.split())
    if out.returncode != 0 or said:
        raise stopping.Refused("Graphviz %s %s: %s" % (
            "warns of" if out.returncode == 0 else "cannot draw", os.path.relpath(path or DOT, runner.ROOT),
            said or "exit status %d" % out.returncode))
    return out.stdout


def writable(paths):
    """Refused if a file may not be written: one that this user may not write,
    or whose mode has no write bit (root could write it; its owner said not to).
    The advice is one this user can take: chmod only works for the file's owner
    (or root); anyone else is told whose the file is."""
    for path in paths:
        if os.path.exists(path) and (not os.stat(path).st_mode & 0o222 or not os.access(path, os.W_OK)):
            name = os.path.relpath(path, runner.ROOT)
            owner = os.stat(path).st_uid
            if os.geteuid() in (0, owner):
                raise stopping.Refused("%s is read-only, so nothing is written; chmod u+w %s lets it be" % (name, name))
            try:
                whose = pwd.getpwuid(owner).pw_name
            except KeyError:
                whose = "user %d" % owner
            raise stopping.Refused("%s belongs to %s and this user may not write it, so nothing is written; "
                          "run script/readme as %s, or in a clone of your own" % (name, whose, whose))


def mode(path):
    """The mode a file's replacement takes: the file's own, or a new file's."""
    if os.path.exists(path):
        return stat.S_IMODE(os.stat(path).st_mode)
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


# The files the write has replaced, for the line that says how a run ended.
WRITTEN = []


def replace_all(files):
    """Replaces each file (path -> text) with its text, all of them or none: each
    is written in full to a file of its own beside it, then each is renamed over
    its file; a rename that fails puts back those done before it. The ending
    signals wait until that is over, and nothing of it is left behind."""
    writable(files)
    held = signal.pthread_sigmask(signal.SIG_BLOCK, stopping.ENDING)
    temps, kept, done = {}, {}, []
    try:
        for path, text in files.items():
            handle, temps[path] = tempfile.mkstemp(dir=os.path.dirname(path),
                                                   prefix="." + os.path.basename(path) + ".")
            with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
                out.write(text)
            os.chmod(temps[path], mode(path))
        # Each old file, under a second name, is what a failed rename puts back:
        # a link to it, or where links cannot be made, a copy.
        for path in files:
            if os.path.exists(path):
                kept[path] = temps[path] + ".old"
                try:
                    os.link(path, kept[path])
                except OSError:
                    shutil.copy2(path, kept[path])
        try:
            for path in files:
                os.replace(temps[path], path)
                done.append(path)
        except BaseException:
            for path in reversed(done):
                if path in kept:
                    os.replace(kept[path], path)
                else:
                    os.remove(path)
            raise
        WRITTEN.extend(done)
    finally:
        for leftover in list(temps.values()) + list(kept.values()):
            try:
                os.remove(leftover)
            except FileNotFoundError:
                pass
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
