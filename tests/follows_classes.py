#!/usr/bin/env python3
"""tests/follows_classes.py - which sources name a class, or a member of one, that the classes no longer hold.

usage: follows_classes.py [--kept FOLDER] CLASSES_ROOT SOURCE... [-- CLANG_OPTION...]
       follows_classes.py [--kept FOLDER] --each SOURCE CLASSES_ROOT COPY_ROOT... [-- CLANG_OPTION...]

A source of tests/ or mistakes/ is written against the classes of
CLASSES_ROOT/model. Where a class has been renamed or a method taken away, clang
(-fsyntax-only) finds names that nothing declares: for each such source one line
"SOURCE<TAB>WHY" names what it found and which classes there are. A source that
compiles, or that fails for another reason (a header not found), is not named:
its build says the rest. Prints nothing where clang++ is missing.

With --each, SOURCE is read against each COPY_ROOT's classes in turn (the
program's main against each variant's copy of the classes, CLASSES_ROOT's
changed), and each copy that it does not follow is a record of three fields,
"COPY_ROOT<TAB>NAMES<TAB>CLASSES": the names that nothing declares, and the
classes of CLASSES_ROOT, which a copy that does not compile cannot list.

With --kept, each source's reading is kept in FOLDER under a key of the source,
the headers of model/ and tests/, these scripts, clang++ and the options
(script/demo/keeping.py's kept_in, as tests/virtual_calls.py keeps its counts), so
that each configure of each build tree reads a source once between them.
"""
import concurrent.futures
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "script"))
from demo import keeping  # noqa: E402 (script/demo/)
import layout_probe  # noqa: E402

UNDECLARED = re.compile(r"error: (?:unknown type name|unknown class name|use of undeclared identifier|no type named"
                        r"|no member named|no template named) '([^']+)'(?: in (?:namespace )?'([^']+)')?")


# A base that nothing declares is named by its place alone: "FILE:LINE:COLUMN: error: expected class name".
NO_BASE = re.compile(r"^(.+):(\d+):(\d+): error: expected class name$")


def named_at(path, line, column):
    """The identifier that begins where clang places an error (a line, and a byte in it, from 1)."""
    try:
        with open(path, "rb") as text:
            lines = text.read().split(b"\n")
    except OSError:
        return None
    found = re.match(rb"[A-Za-z_]\w*", lines[line - 1][column - 1:]) if line <= len(lines) else None
    return found.group(0).decode() if found else None


def unknown_names(root, source, options):
    try:
        run = subprocess.run(["clang++", "-std=c++20", "-fsyntax-only", "-ferror-limit=0", "-I", root,
                              *options, source], capture_output=True, text=True)
    except OSError:
        return []
    found = []
    for line in run.stderr.splitlines():
        match, base = UNDECLARED.search(line), NO_BASE.match(line)
        name = None
        if match:
            name = match.group(1) if not match.group(2) else "%s::%s" % (match.group(2), match.group(1))
        elif base:
            name = named_at(base.group(1), int(base.group(2)), int(base.group(3)))
        if name and name not in found:
            found.append(name)
    return found if run.returncode != 0 else []


def kept(folder, root, source, options):
    if not folder:
        return unknown_names(root, source, options)
    ours = [os.path.join(d, name) for d in (os.path.join(root, "model"), HERE)
            for name in sorted(os.listdir(d)) if name.endswith(".h")]
    inputs = [os.path.abspath(__file__), layout_probe.__file__, source] + ours
    key = keeping.reading_key(inputs, ["clang++"], os.path.abspath(root), options)
    return keeping.kept_in(folder, "follows-classes", key, list, lambda: unknown_names(root, source, options))


def classes_of(root):
    try:
        return ", ".join(sorted(layout_probe.read_classes(root)))
    except layout_probe.Unreadable as error:
        return "unreadable: %s" % error


def main():
    args = sys.argv[1:]
    folder = None
    if args[:1] == ["--kept"]:
        folder, args = args[1], args[2:]
    options = args[args.index("--") + 1:] if "--" in args else []
    args = args[:args.index("--")] if "--" in args else args
    each = args[:1] == ["--each"]
    if len(args) < 2 + 2 * each:
        sys.exit(__doc__)
    # (classes root, source) a reading: one root and its sources, or one source on each copy.
    jobs = [(root, args[1]) for root in args[3:]] if each else [(args[0], source) for source in args[1:]]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        found = list(pool.map(lambda job: kept(folder, job[0], job[1], options), jobs))
    classes = {}
    for (root, source), names in zip(jobs, found):
        if not names:
            continue
        listed = args[2] if each else root
        if listed not in classes:
            classes[listed] = classes_of(listed)
        if each:
            print("%s\t%s\t%s" % (root, ", ".join(names), classes[listed]))
        else:
            shown = os.path.relpath(source, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
            print("%s\t%s names %s, which the classes of model/ do not hold (their classes: %s)"
                  % (source, shown, ", ".join(names), classes[listed]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
