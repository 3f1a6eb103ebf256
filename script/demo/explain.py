"""script/demo/explain.py - script/explain's run: a learner's sources built, run, read and traced on
each build (explain_build), the page printed (print_explain) and its pictures drawn, then written
whole or not at all, or compared with the files.
"""

import argparse
import contextlib
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

from demo import explain_build, runner, writer, stopping


SOURCE_ENDINGS = (".cpp", ".cc", ".cxx", ".c++", ".C")
HEADER_ENDINGS = (".h", ".hpp", ".hh", ".hxx", ".h++", ".inl")


def say(line):
    print("explain: %s" % line, file=sys.stderr)


def arguments(usage, argv):
    parser = argparse.ArgumentParser(prog="script/explain", usage=usage, add_help=False)
    parser.add_argument("files", nargs="*")
    parser.add_argument("-o", dest="folder")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--bound", type=float, default=10.0)
    parser.add_argument("-h", "--help", action="store_true")
    found, unknown = parser.parse_known_args(argv)
    if found.help:
        print(usage)
        sys.exit(0)
    if unknown or not found.files or not found.folder or found.bound <= 0:
        sys.exit(usage)
    return found


def sources_of(files):
    """The files as given, checked: each one there, each a C++ source or
    header. Raises Failed with the first that is not."""
    for name in files:
        if not os.path.isfile(name):
            raise explain_build.Failed("%s: no such file" % name)
        if not name.endswith(SOURCE_ENDINGS + HEADER_ENDINGS):
            raise explain_build.Failed("%s is neither a C++ source (%s) nor a header (%s)"
                                       % (name, " ".join(SOURCE_ENDINGS), " ".join(HEADER_ENDINGS)))
    compiled = [os.path.realpath(n) for n in files if n.endswith(SOURCE_ENDINGS)]
    if not compiled:
        raise explain_build.Failed("none of %s is a source to compile (%s)" % (" ".join(files),
                                                                              " ".join(SOURCE_ENDINGS)))
    return compiled


def roots_of(files):
    """The folders whose classes are the learner's: the folder that holds all
    the files, or each file's own where they have none in common but /."""
    folders = sorted({os.path.dirname(os.path.realpath(n)) for n in files})
    common = os.path.commonpath(folders)
    return [common] if common != os.path.sep else folders


def writable_folder(folder, shown):
    """Refuses a folder that cannot hold the page: not a folder, or one this
    user may not write (a read-only file system included), or one that cannot
    be made."""
    if os.path.exists(folder):
        if not os.path.isdir(folder):
            raise explain_build.Failed("%s is not a folder, so nothing is written" % shown)
        if not os.access(folder, os.W_OK | os.X_OK):
            raise explain_build.Failed("%s cannot be written (%s), so nothing is built or written"
                                       % (shown, why_not_writable(folder)))
        return
    parent = os.path.dirname(os.path.abspath(folder))
    while not os.path.exists(parent):
        parent = os.path.dirname(parent)
    if not os.path.isdir(parent) or not os.access(parent, os.W_OK | os.X_OK):
        raise explain_build.Failed("%s cannot be made: %s cannot be written (%s), so nothing is built or written"
                                   % (shown, os.path.relpath(parent), why_not_writable(parent)))


def why_not_writable(folder):
    """The system's own reason, from trying to make a file there."""
    probe = os.path.join(folder, ".explain-probe-%d" % os.getpid())
    try:
        with open(probe, "w", encoding="utf-8"):
            pass
        os.remove(probe)
        return "this user may not write it"
    except OSError as error:
        return error.strerror


@contextlib.contextmanager
def folder_lock(top):
    """FOLDER/build/lock, held for the run: a second explain of the same folder waits its turn."""
    handle = os.open(os.path.join(top, "lock"), os.O_RDWR | os.O_CREAT, 0o644)
    try:
        try:
            fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            say("another explain of this folder is running; waiting for it")
            fcntl.flock(handle, fcntl.LOCK_EX)
        yield
    finally:
        os.close(handle)


def each(function, items):
    """function(item) for each item, all at once, in threads: {item: result}; the
    first exception raised (in the order of items) is raised again."""
    results, errors = {}, {}

    def one(item):
        try:
            results[item] = function(item)
        except BaseException as error:  # handed back to the caller's thread
            errors[item] = error
    threads = [threading.Thread(target=one, args=(item,)) for item in items]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for item in items:
        if item in errors:
            raise errors[item]
    return results


def gather(files, folder, bound):
    """The page's data: each build of the sources, its run, facts and calls."""
    compiled = sources_of(files)
    roots = roots_of(files)
    top = os.path.join(folder, "build")
    explain_build.write_if_changed(os.path.join(top, "CMakeLists.txt"), explain_build.project_text(compiled))
    presets = list(explain_build.BUILDS)
    built = each(lambda p: explain_build.build(folder, p, compiled), presets)
    for result in built.values():
        for key in ("warnings", "error"):
            if key in result:
                result[key] = as_given(result[key], roots)
    made = [p for p in presets if "program" in built[p]]
    failed = [p for p in presets if "error" in built[p]]
    if failed and not made:
        first = built[failed[0]]
        if first["objects"] and not explain_build.defines_main(first["objects"]):
            raise explain_build.Failed("no main: %s defines no main function, so there is no program to run"
                                       % " ".join(files))
        raise explain_build.Failed("%s does not compile (%s build):\n%s" % (
            " ".join(files), explain_build.BUILDS_TITLES[failed[0]], first["error"]))
    if not made:
        raise explain_build.Failed("no build can be made here:\n" + "\n".join(
            "  %s: %s" % (explain_build.BUILDS_TITLES[p], built[p]["missing"]) for p in presets))

    if any(built[p]["program"].endswith(".exe") for p in made):
        explain_build.wine_prefix()

    def column(preset):
        if "missing" in built[preset]:
            return missing_column(built[preset]["missing"])
        if "error" in built[preset]:
            return missing_column("does not build for this target%s: %s" % (
                explain_build.LIMITS.get(preset, ""), built[preset]["error"].splitlines()[0]))
        try:
            return explain_build.explain(folder, preset, built[preset], roots, compiled, bound)
        except explain_build.PastBound:
            raise explain_build.Failed("stopped: the program ran past its bound of %g s on the %s build "
                                       "(--bound SECONDS sets another), so no page is written"
                                       % (bound, explain_build.BUILDS_TITLES[preset])) from None
    columns = each(column, presets)
    for preset in presets:
        columns[preset]["title"] = explain_build.BUILDS_TITLES[preset]
        columns[preset]["abi"] = "microsoft" if preset == "msabi" else "itanium"
    return {"title": title_of(files), "sources": list(files),
            "flags": explain_build.flags_of(built[made[0]]["tree"], compiled),
            "reads_input": explain_build.reads_input(built[made[0]]["objects"]),
            "bound": bound,
            "builds": {p: columns[p] for p in presets}}


def as_given(text, roots):
    """A compiler's words with the paths of the learner's folders as the
    command was given them (from the folder it runs in), not this machine's."""
    for root in sorted(roots, key=len, reverse=True):
        shown = os.path.relpath(root)
        text = text.replace(root + os.sep, "" if shown == os.curdir else shown + os.sep)
    return text


def missing_column(reason):
    return {"facts": None, "output": "", "status": None, "signal": None, "trace": None, "missing": reason,
            "warnings": ""}


def title_of(files):
    first = next(f for f in files if f.endswith(SOURCE_ENDINGS))
    return os.path.splitext(os.path.basename(first))[0]


def rendered(data, folder):
    """FOLDER's files (path -> text): the page and each picture drawn from its dot source."""
    from demo import print_explain  # the printer; imported here, where a page is wanted
    files = {}
    for name, text in print_explain.render_explain(data).items():
        if name.endswith(".dot"):
            svg = writer.draw(text, os.path.join(folder, name))
            files[os.path.join(folder, name[:-len(".dot")] + ".svg")] = svg
        else:
            files[os.path.join(folder, name)] = text
    return files


# The first words of every page that script/explain writes.
PAGE_MARK = "<!-- README.md - written by script/explain"


def ours(folder, shown):
    """Refuses to replace a README.md that is not a page of script/explain's:
    the learner's own, in a folder chosen by mistake."""
    try:
        with open(os.path.join(folder, "README.md"), encoding="utf-8", errors="replace") as page:
            first = page.readline()
    except FileNotFoundError:
        return
    if not first.startswith(PAGE_MARK):
        raise explain_build.Failed("%s is not a page that script/explain wrote, so nothing is written; "
                                   "choose another folder" % os.path.join(shown, "README.md"))


def forget_old_pictures(top, folder, files):
    """Removes the pictures that the last page written here had and this one
    has not (FOLDER/build/page.json lists them), then lists this page's."""
    listed = os.path.join(top, "page.json")
    names = sorted(os.path.basename(p) for p in files)
    try:
        with open(listed, encoding="utf-8") as text:
            before = json.load(text)
    except (FileNotFoundError, ValueError):
        before = []
    for name in before:
        if name not in names and name.endswith(".svg"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(folder, name))
    explain_build.write_if_changed(listed, json.dumps(names) + "\n")


def same_text(path, text):
    try:
        with open(path, encoding="utf-8", newline="") as old:
            return old.read() == text
    except FileNotFoundError:
        return False


def lines_for_people(data):
    """One line each for what the page says of a build beside its facts."""
    lines = []
    for preset, column in data["builds"].items():
        if column["missing"]:
            lines.append("the %s build is missing: %s" % (column["title"], column["missing"]))
        elif column["signal"]:
            lines.append("on the %s build the program was stopped by %s (status %d); the other builds are shown"
                         % (column["title"], column["signal"], column["status"]))
    if data["reads_input"]:
        lines.append("the program reads standard input: each run was given none (end of file at once)")
    if all(not c["facts"]["tables"] for c in data["builds"].values() if c["facts"]):
        lines.append("no class of the program has a virtual table: the page shows their layouts")
    return lines


def end_children():
    """Ends every process the run started (the builds, the runs, gdb and Wine),
    TERM first, then KILL for what is left after three seconds."""
    for _ in range(60):
        if not stopping.end_descendants(signal.SIGTERM) and threading.active_count() == 1:
            return
        time.sleep(0.05)
    stopping.end_descendants(signal.SIGKILL)


def main(usage):
    found = arguments(usage, sys.argv[1:])
    folder = os.path.abspath(found.folder)
    # A reader that goes away ends it quietly; an ending signal ends what it started, then it.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for signum in stopping.ENDING:
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, stopping.stop)
    try:
        sources_of(found.files)
        lacking = explain_build.missing_tools(explain_build.COMMON)
        if lacking:
            raise explain_build.Failed("the builds cannot be read: %s" % lacking)
        writable_folder(folder, found.folder)
        ours(folder, found.folder)
        made = not os.path.exists(folder)
        top = os.path.join(folder, "build")
        try:
            os.makedirs(top, exist_ok=True)
            with folder_lock(top):
                data = gather(found.files, folder, found.bound)
                for line in lines_for_people(data):
                    say(line)
                if found.json:
                    json.dump(data, sys.stdout, indent=1)
                    print()
                    return 0
                files = rendered(data, folder)
                if found.check:
                    unmade = [c for c in data["builds"].values() if c["missing"] and not c["facts"] and
                              not c["missing"].startswith("does not build")]
                    if unmade:
                        # A build whose tools are missing leaves the page unchecked: a skip
                        # (a failure with CI=true), as tests/skip.sh says it.
                        return subprocess.call(["sh", os.path.join(runner.ROOT, "tests", "skip.sh"),
                                                "the page in %s cannot be checked: the %s build is missing: %s"
                                                % (found.folder, unmade[0]["title"], unmade[0]["missing"])])
                    same = [writer.compare(path, text, 40) for path, text in sorted(files.items())]
                    if not all(same):
                        say("the page in %s is not what the builds give; script/explain %s -o %s writes it"
                            % (found.folder, " ".join(found.files), found.folder))
                        return 1
                    return 0
                if all(same_text(path, text) for path, text in files.items()):
                    say("%s is as the builds give it: nothing to write" % os.path.join(found.folder, "README.md"))
                    return 0
                writer.replace_all(files)
                forget_old_pictures(top, folder, files)
        except BaseException as error:
            if isinstance(error, stopping.Stopped):
                end_children()
            # A folder this run made, and that holds no page, goes with it.
            if made:
                shutil.rmtree(folder, ignore_errors=True)
            raise
    except explain_build.Failed as reason:
        say(str(reason))
        return 1
    except (runner.Unreadable, stopping.Refused) as reason:
        say("the program's facts cannot be read: %s" % reason)
        return 1
    except OSError as error:
        say("%s: %s" % (error.filename or found.folder, error.strerror))
        return 1
    except stopping.Stopped as stopped:
        say("stopped by %s; %s" % (signal.Signals(stopped.signum).name, "it had written " + ", ".join(
            os.path.relpath(p) for p in writer.WRITTEN) if writer.WRITTEN else "nothing is written"))
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(128 + stopped.signum)
    say("wrote %s" % ", ".join(sorted(os.path.relpath(p) for p in files)))
    return 0
