"""script/demo/keeping.py - readings kept beside a program, under a key of everything that shapes them,
and the one all-or-nothing write of a file.
"""

import contextlib
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import threading
import time

from demo import runner


# Each reader of a program, by the files that make it up and the tools whose
# output shapes what it reads: what it reads from the same program is the same
# while these are. The static reader's objdump is the one its caller names.
READERS = {
    "static": ("script/facts.py", "script/classes_gdb.py", "script/demo/runner.py", "script/demo/symbols.py",
               "script/demo/table_reader.py", "script/demo/class_reader.py", "script/demo/reading.py",
               "script/demo/keeping.py"),
    "trace": ("script/trace", "script/trace.py", "cmake/wine-run.sh"),
    "run": ("script/demo/explain_build.py", "cmake/wine-run.sh"),
}


TOOLS = {
    # llvm-nm lists the symbols, c++filt and llvm-undname name them, gdb reads
    # the classes and the words of the tables.
    "static": ("gdb", "llvm-nm", "c++filt", "llvm-undname"),
    # gdb follows the run (a Windows one under Wine's debugger); llvm-undname
    # names the functions that a Microsoft table's entries reach.
    "trace": ("gdb", "wine", "llvm-undname"),
}


# Tools whose command is a script that starts the real program (Debian's wine
# starts /usr/lib/wine/wine): the script's bytes stay the same from one version
# to the next, so what --version says is part of what the tool is.
VERSIONED = ("wine",)


# What each reader gives, as misfit() checks a reading: a type; None; a tuple
# of alternatives; [ITEM], a list of them; {"*": VALUE}, a map from names; any
# other dict, a record with at least these fields. A kept entry that does not
# fit is read again.
OFFSET = (int, None)


SCHEMAS = {
    "static": {
        "abi": str, "pointer": int,
        "classes": {"*": {
            "size": int, "bases": [{"class": str, "offset": OFFSET, "virtual": bool}],
            "fields": [{"name": str, "offset": int, "size": int, "type": str, "artificial": bool}],
            "virtual": {"*": int},
            "parts": [{"path": [str], "class": str, "offset": OFFSET, "virtual": bool}],
            "layout": [{"part": str, "path": [str], "name": str, "offset": int, "size": int, "type": str,
                        "kind": str}]}},
        "tables": [{"class": str, "name": str, "symbol": str, "entries": [{"kind": str}],
                    "points": [{"offset": OFFSET, "entry": int}]}],
        "thunks": {"*": [str]},
    },
    "trace": {
        "program": str, "abi": str, "windows": bool, "pointer": int, "line8": ([int], None),
        "exit": (int, None), "output": (str, None),
        "calls": [{"source": str, "line": (int, None), "object": str, "object_at": int, "vptr_at": int,
                   "vptr": int, "table": str, "table_at": int, "slot_at": int, "reached": str, "this": int,
                   "steps": [{"by": int, "reached": str, "this": int}], "size": int, "before": str,
                   "after": str}],
        "environment": [{"function": str, "variable": (str, None)}],
    },
    "run": {"output": str, "status": int, "signal": (str, None), "errors": str},
}


# A folder that trees share keeps, of each reader, the entries last used (each
# use touches its entry), this many; older ones are removed. Those in use are
# one a program that the trees build (the program and each variant: the same
# classes in every tree), so this leaves room for a few edits of the classes
# or a change of compiler besides, whose entries are the first to go.
SHARED_ENTRIES = 64


# A file that a write stopped halfway (its process killed) is removed after this many seconds.
LEFT_HALFWAY = 3600


def misfit(value, schema, where="the reading"):
    """Where value does not fit schema (as SCHEMAS describe one), or None."""
    if isinstance(schema, tuple):
        problems = [misfit(value, each, where) for each in schema]
        return None if None in problems else problems[0]
    if schema is None:
        return None if value is None else "%s is not null" % where
    if isinstance(schema, list):
        if not isinstance(value, list):
            return "%s is not a list" % where
        return next(filter(None, (misfit(item, schema[0], "%s[%d]" % (where, k)) for k, item in enumerate(value))),
                    None)
    if isinstance(schema, dict):
        if not isinstance(value, dict):
            return "%s is not a record" % where
        if "*" in schema:
            fields = [(name, schema["*"]) for name in value]
        else:
            missing = [name for name in schema if name not in value]
            if missing:
                return "%s has no %s" % (where, missing[0])
            fields = list(schema.items())
        return next(filter(None, (misfit(value[name], each, "%s.%s" % (where, name)) for name, each in fields)),
                    None)
    # JSON's true and false are no numbers.
    if schema is object or (isinstance(value, schema) and (schema is bool or not isinstance(value, bool))):
        return None
    return "%s is not %s" % (where, {str: "text", int: "a whole number", bool: "true or false"}.get(
        schema, schema.__name__))


def tool_identity(tool):
    """What a tool is, named by a path or by a name that PATH finds: the file it
    leads to (links followed), its size and its time, and for a VERSIONED one
    what --version says; None where there is none. A name and a path that lead
    to the same file are one tool; a new version is another."""
    found = shutil.which(tool)
    if found is None:
        return None
    path = os.path.realpath(found)
    state = os.stat(path)
    identity = [path, state.st_size, state.st_mtime_ns]
    if os.path.basename(tool) in VERSIONED:
        try:
            identity.append(runner.run([found, "--version"], input="", timeout=60).stdout.strip())
        except (runner.Unreadable, subprocess.TimeoutExpired):
            identity.append(None)
    return identity


def reading_key(paths, tools, *settings):
    """A key of what a reading is read from: the files' bytes, each tool as
    tool_identity() knows it, and the settings."""
    key = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as data:
            key.update(hashlib.sha256(data.read()).digest())
    key.update(json.dumps([tool_identity(tool) for tool in tools]).encode())
    key.update(json.dumps(settings).encode())
    return key.hexdigest()


def digest(found):
    """What a kept entry's facts are, to tell one that is not whole or was changed by hand."""
    return hashlib.sha256(json.dumps(found, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def note(text):
    """One line for whoever runs the reading: what could not be kept, and why."""
    sys.stderr.write("facts: %s\n" % text)


def shown(path):
    """A path as a line names it: from the project's root when it lies there."""
    path = os.path.abspath(path)
    return os.path.relpath(path, runner.ROOT) if path.startswith(runner.ROOT + os.sep) else path


def kept_entry(path, key, schema):
    """What path keeps under key, or None: there is no entry, it is another
    key's, or it does not parse, is not whole (its digest) or does not fit schema."""
    try:
        with open(path, encoding="utf-8") as text:
            stored = json.load(text)
    except (OSError, ValueError, RecursionError):
        return None
    if not isinstance(stored, dict) or stored.get("key") != key or "facts" not in stored:
        return None
    if stored.get("digest") != digest(stored["facts"]) or misfit(stored["facts"], schema):
        return None
    return stored["facts"]


def kept_at(path, key, schema, compute, touch=False):
    """compute(), read once under key(): kept at path, and given from there
    while path holds an entry of the same key that is whole and fits schema;
    otherwise read and kept anew, in place of what was there. Readers of the
    same path at once take turns, so that the second gets what the first read.
    A reading whose program changed while it was read (the key is another
    after it) is given and not kept. A folder that cannot keep it (not this
    user's to write, or full) says so in one line and keeps nothing, not even
    half a file; the reading is given all the same. With touch, an entry
    given is marked as used now. What it gives is JSON's, read now or before."""
    wanted = key()
    lock, made, unkept = None, False, None
    try:
        try:
            lock = os.open(path + ".lock", os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o666)
            made = True
        except FileExistsError:
            lock = os.open(path + ".lock", os.O_RDONLY)
        fcntl.flock(lock, fcntl.LOCK_EX)
    except OSError as error:
        unkept = error
    try:
        found = kept_entry(path, wanted, schema)
        if found is not None:
            if touch:
                with contextlib.suppress(OSError):
                    os.utime(path)
            return found
        fresh = json.loads(json.dumps(compute()))
        problem = misfit(fresh, schema)
        if problem:
            note("%s is not kept: %s" % (shown(path), problem))
            return fresh
        if key() != wanted:
            return fresh
        if unkept is None:
            try:
                keep({"key": wanted, "digest": digest(fresh), "facts": fresh}, path)
                return fresh
            except OSError as error:
                unkept = error
        if made:
            with contextlib.suppress(OSError):
                os.unlink(path + ".lock")
        note("cannot keep %s (%s): read without keeping it" % (shown(path), unkept.strerror))
        return fresh
    finally:
        if lock is not None:
            os.close(lock)


def kept(program, reader, compute, *settings, tools=()):
    """What compute() reads from program, read once: kept beside it as
    PROGRAM.READER.json (one entry a reader, replaced when the key changes)
    under a key of the program's bytes, the reader's files and tools, the
    tools given and the settings, and taken from there while the key holds (as
    kept_at() keeps)."""
    if not os.path.isfile(program):
        raise runner.Unreadable("there is no program at %s" % os.path.relpath(program, runner.ROOT))
    return kept_at("%s.%s.json" % (program, reader), lambda: key_of(program, reader, *settings, tools=tools),
                   SCHEMAS.get(reader, object), compute)


def key_of(program, reader, *settings, tools=()):
    """The key that kept() keeps a reader's reading of program under."""
    return reading_key([program] + [os.path.join(runner.ROOT, name) for name in READERS[reader]],
                       TOOLS.get(reader, ()) + tuple(tools), *settings)


def kept_in(folder, reader, key, schema, compute):
    """compute(), read once under key for every build tree that shares folder:
    kept there as READER-KEY.json (as kept_at() keeps), and the reader's
    entries pruned to the SHARED_ENTRIES last used."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        note("cannot keep %s in %s (%s): read without keeping it" % (reader, shown(folder), error.strerror))
        return json.loads(json.dumps(compute()))
    found = kept_at(os.path.join(folder, "%s-%s.json" % (reader, key)), lambda: key, schema, compute, touch=True)
    prune(folder, reader)
    return found


def prune(folder, reader):
    """Removes a reader's entries in folder but the SHARED_ENTRIES last used,
    each with its lock, those of an older form, and what a write stopped
    halfway long ago left."""
    entries = []
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if not name.startswith(reader + "-") or name.endswith(".lock"):
            continue
        try:
            used = os.stat(os.path.join(folder, name)).st_mtime_ns
        except OSError:
            continue
        halfway = ".new-" in name
        # An entry of an older form, not JSON, is never read again.
        if (halfway and used < time.time_ns() - LEFT_HALFWAY * 10**9) or not (halfway or name.endswith(".json")):
            with contextlib.suppress(OSError):
                os.unlink(os.path.join(folder, name))
        if not halfway and name.endswith(".json"):
            entries.append((used, name))
    for _, name in sorted(entries, reverse=True)[SHARED_ENTRIES:]:
        for path in (os.path.join(folder, name), os.path.join(folder, name) + ".lock"):
            with contextlib.suppress(OSError):
                os.unlink(path)


def keep(found, path):
    """Writes found to path as JSON, whole or not at all: into a file of its own
    beside it, then renamed over it. A write that fails (a folder full or not
    this user's to write) leaves nothing behind, and raises OSError."""
    fresh = "%s.new-%d-%d" % (path, os.getpid(), threading.get_ident())
    try:
        with open(fresh, "w", encoding="utf-8") as out:
            json.dump(found, out, indent=1)
        os.replace(fresh, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(fresh)
        raise


def leave(found, path):
    """Writes a build's facts where the README and the checks read them, or
    raises Unreadable with the reason in one line."""
    try:
        keep(found, path)
    except OSError as error:
        raise runner.Unreadable("cannot write %s (%s)" % (shown(path), error.strerror)) from None
