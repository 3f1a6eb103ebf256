#!/usr/bin/env python3
"""tests/follows_classes.py - which sources name a class, or a member of one, that the classes no longer hold.

usage: follows_classes.py [--kept FOLDER] CLASSES_ROOT SOURCE... [-- CLANG_OPTION...]

A source of tests/ or mistakes/ is written against the classes of
CLASSES_ROOT/model. Where a class has been renamed or a method taken away, clang
(-fsyntax-only) finds names that nothing declares: for each such source one line
"SOURCE<TAB>WHY" names what it found and which classes there are. A source that
compiles, or that fails for another reason (a header not found), is not named:
its build says the rest. Prints nothing where clang++ is missing.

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

UNDECLARED = re.compile(r"error: (?:unknown type name|use of undeclared identifier|no type named"
                        r"|no member named|no template named) '([^']+)'(?: in '([^']+)')?")


def unknown_names(root, source, options):
    try:
        run = subprocess.run(["clang++", "-std=c++20", "-fsyntax-only", "-ferror-limit=0", "-I", root,
                              *options, source], capture_output=True, text=True)
    except OSError:
        return []
    found = []
    for line in run.stderr.splitlines():
        match = UNDECLARED.search(line)
        if match:
            name = match.group(1) if not match.group(2) else "%s::%s" % (match.group(2), match.group(1))
            if name not in found:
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


def main():
    args = sys.argv[1:]
    folder = None
    if args[:1] == ["--kept"]:
        folder, args = args[1], args[2:]
    options = args[args.index("--") + 1:] if "--" in args else []
    args = args[:args.index("--")] if "--" in args else args
    if len(args) < 2:
        sys.exit(__doc__)
    root, sources = args[0], args[1:]
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        found = list(pool.map(lambda source: kept(folder, root, source, options), sources))
    if not any(found):
        return 0
    try:
        classes = ", ".join(sorted(layout_probe.read_classes(root)))
    except layout_probe.Unreadable as error:
        classes = "unreadable: %s" % error
    for source, names in zip(sources, found):
        if names:
            shown = os.path.relpath(source, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
            print("%s\t%s names %s, which the classes of model/ do not hold (their classes: %s)"
                  % (source, shown, ", ".join(names), classes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
