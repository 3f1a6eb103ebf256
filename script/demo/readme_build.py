"""script/demo/readme_build.py - the README's builds: each tree configured and built under its lock,
its facts gathered, the variants and the mistakes it holds.
"""

import concurrent.futures
import contextlib
import json
import os
import re
import signal
import subprocess
import sys

from demo import build_tree, print_page, print_text, reading, runner, stopping


MISTAKES = os.path.join(runner.ROOT, "mistakes")


VARIANTS = os.path.join(runner.ROOT, "variants")


# What each build gives the README, and what of it must be built.
BUILDS = {
    "default": ("program", "mistakes"),
    "m32": ("program",),
    "mingw": ("program", "mistakes"),
    "msabi": ("program", "mistakes"),
    "clang": ("program",),
    "asan": ("program", "mistakes"),
}


class Missing(Exception):
    """A build that cannot be set up here."""


def say(text):
    # One write a line: the builds' threads say theirs side by side.
    sys.stderr.write("readme: %s\n" % text)


@contextlib.contextmanager
def locked(preset):
    """Holds a build tree's lock (script/lock) while its build and its reads
    run: a shell holds it until its input ends, here or with this run. What
    it says while it waits for the lock is passed on."""
    if stopping.STOPPING.is_set():
        raise stopping.Stopped(signal.SIGTERM)
    holder = subprocess.Popen(["sh", os.path.join(runner.ROOT, "script", "lock"),
                               os.path.relpath(tree(preset), runner.ROOT),
                               "sh", "-c", 'echo "held $DEMO_LOCKED" && exec cat >/dev/null'],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              cwd=runner.ROOT, start_new_session=True)
    stopping.GROUPS.add(holder.pid)
    try:
        for line in holder.stdout:
            if line.startswith("held "):
                stopping.HELD.locks = line[5:].rstrip("\n")
                break
            sys.stderr.write(line)
        else:
            raise stopping.Stopped(signal.SIGTERM) if stopping.STOPPING.is_set() else stopping.Refused(
                "build/%s: its lock cannot be taken (script/lock)" % preset)
        yield
    finally:
        stopping.HELD.locks = None
        holder.stdin.close()
        holder.wait()
        holder.stdout.close()


def variant_names():
    """The catalogue: a variant a patch, variants/NAME.patch."""
    if not os.path.isdir(VARIANTS):
        return []
    return sorted(name[:-6] for name in os.listdir(VARIANTS) if name.endswith(".patch"))


def variant_states(preset):
    """Each variant as a tree's configure step found it (variants/CMakeLists.txt):
    name -> {"state": "made", "stale" (its patch does not fit the committed
    classes) or "in" (they hold it already), "said": the line that says why}."""
    try:
        with open(os.path.join(tree(preset), "variants", "catalogue.json"), encoding="utf-8") as text:
            return json.load(text)
    except FileNotFoundError:
        return {}


def unmade(name):
    """The line that says why a variant's page cannot be written, or None where
    every build that the page shows has made its program."""
    for preset in PAGES:
        state = variant_states(preset).get(name)
        if not state:
            return "build/%s has no record of variants/%s.patch: configure it again (cmake --preset %s)" % (
                preset, name, preset)
        if state["state"] != "made":
            return state["said"]
    return None


def variant_text(name):
    """(what to notice, the change) of a variant: its patch's prose, then its diff."""
    with open(os.path.join(VARIANTS, name + ".patch"), encoding="utf-8") as text:
        whole = text.read()
    at = whole.find("diff --git")
    return (whole[:at] if at >= 0 else "").strip(), whole[at:] if at >= 0 else whole


def mistake_names():
    return sorted(name[:-4] for name in os.listdir(MISTAKES) if name.endswith(".cpp"))


def cmake_error(log):
    """CMake's first error, up to the end of its first sentence, as
    tests/run_preset.sh gives it."""
    text = ""
    for line in log.split("CMake Error", 1)[-1].splitlines()[1:] if "CMake Error" in log else []:
        if line.strip():
            text = (text + " " + " ".join(line.split())).strip()
            if text.endswith("."):
                return text[:-1]
    return text or "its configure step failed"


def build(preset):
    """Configures and builds what the README needs of one preset, under its
    tree's lock (gather_one); raises Missing with CMake's reason when it
    cannot be set up. Says whether the tree builds the variants (not without patch)."""
    # A tree already configured is only built, as script/trace does; one that
    # cannot be built as it stands is configured anew.
    reason = stale(preset)
    if reason:
        say("build/%s %s: configuring it anew" % (preset, reason))
    if reason or not os.path.exists(os.path.join(tree(preset), "build.ninja")):
        configure = stopping.run(["cmake", "--preset", preset] + (["--fresh"] if reason else []))
        if configure.returncode != 0:
            raise Missing("the %s build cannot be set up here: %s" % (
                preset, cmake_error(configure.stdout + configure.stderr)))
    targets = []
    if "program" in BUILDS[preset]:
        targets.append("inheritance-demo")
    if "mistakes" in BUILDS[preset]:
        targets.append("mistake-programs")
    # A tree configured without patch has no variant to build (variants/CMakeLists.txt).
    variants = preset in PAGES and not cache(preset, "DEMO_PATCH").endswith("NOTFOUND")
    if variants:
        targets.append("variant-programs")
    made = stopping.run(["cmake", "--build", "--preset", preset, "--target"] + targets)
    if made.returncode != 0:
        sys.exit("readme: the %s build failed:\n%s" % (preset, made.stdout[-3000:] + made.stderr))
    # A mistake that its configure step did not build (it names a class that the
    # classes no longer hold) has no run for its row of the README's table.
    unbuilt = not_built(preset) if "mistakes" in BUILDS[preset] else {}
    if unbuilt:
        raise stopping.Refused("\n".join(
            "%s: its row of the README's mistakes needs its run, so nothing is written" % why
            for _, why in sorted(unbuilt.items())))
    # Its configure step asked this machine to run one of its programs (cmake/runs-here.cmake).
    if cache(preset, "DEMO_RUNS_HERE") == "FALSE":
        raise Missing("this machine cannot run the %s build's programs (%s)" % (
            preset, cache(preset, "DEMO_RUNS_HERE_REASON")))
    return variants


def not_built(preset):
    """The mistakes that a tree's configure step did not build, each with the
    line that says why (mistakes/CMakeLists.txt's record)."""
    try:
        with open(os.path.join(tree(preset), "mistakes", "not-built.json"), encoding="utf-8") as text:
            return json.load(text)
    except FileNotFoundError:
        return {}


def tree(preset):
    return os.path.join(runner.ROOT, "build", preset)


def generator(preset):
    """The generator that CMakePresets.json gives a configure preset, itself or
    through the presets it inherits from."""
    with open(os.path.join(runner.ROOT, "CMakePresets.json"), encoding="utf-8") as text:
        presets = {each["name"]: each for each in json.load(text)["configurePresets"]}
    todo = [preset]
    while todo:
        found = presets[todo.pop(0)]
        if "generator" in found:
            return found["generator"]
        inherits = found.get("inherits", [])
        todo += [inherits] if isinstance(inherits, str) else inherits
    return ""


def stale(preset):
    """Why a preset's build tree cannot be built as it stands, or None: it has
    files but no cache, or CMake made it from another tree's sources (a copy of
    the project with its build folder) or for another generator."""
    path = tree(preset)
    if not os.path.isdir(path) or not os.listdir(path):
        return None
    if not os.path.exists(os.path.join(path, "CMakeCache.txt")):
        return "has no CMakeCache.txt"
    source = cache(preset, "CMAKE_HOME_DIRECTORY")
    if os.path.realpath(source) != os.path.realpath(runner.ROOT):
        return "was configured from the sources in %s" % source
    made, wanted = cache(preset, "CMAKE_GENERATOR"), generator(preset)
    if wanted and made != wanted:
        return "was configured for %s, not %s" % (made, wanted)
    return None


def cache(preset, name):
    return build_tree.cache(tree(preset), name)


def mistake_row(name):
    """The row that stands beside a mistake program: code, the columns' words, why."""
    row, key = {}, None
    with open(os.path.join(MISTAKES, name + ".cpp"), encoding="utf-8") as source:
        for line in source:
            found = re.match(r"^// (code|host|sanitizers|target|msabi|why): (.*)$", line)
            if found:
                key = found.group(1)
                row[key] = found.group(2).strip()
            elif key and line.startswith("//     "):
                row[key] += " " + line[7:].strip()
            else:
                key = None
    return row


def gather_one(preset, rows):
    """Builds one preset and reads its facts (script/facts.py), which it also
    leaves in its tree as facts.json, holding the tree's lock throughout."""
    with locked(preset):
        return gathered(preset, rows)


def gathered(preset, rows):
    variants = build(preset)
    column = next((c for c, p in print_text.MISTAKE_COLUMNS if p == preset), None)
    mistakes = mistake_names() if "mistakes" in BUILDS[preset] else []
    terminal = [name for name in mistakes if column and "on a terminal" in rows[name].get(column, "")]
    try:
        found = reading.extract(preset, trace=preset in TRACED, mistakes=mistakes, terminal=terminal)
        if preset in PAGES:
            # None where the tree has no variants. Each variant's program mostly
            # waits on the debugger or Wine: a few at once.
            found["variants"] = None
            if variants:
                states = variant_states(preset)
                made = [name for name in variant_names() if states.get(name, {}).get("state") == "made"]
                held = stopping.HELD.locks
                with concurrent.futures.ThreadPoolExecutor(max_workers=4, initializer=setattr,
                                                           initargs=(stopping.HELD, "locks", held)) as pool:
                    found["variants"] = dict(zip(made, pool.map(
                        lambda name: reading.variant_facts(preset, name), made)))
        return found
    except runner.Unreadable as reason:
        raise stopping.Refused("the %s build: %s" % (preset, reason)) from None


def gather(missing, rows):
    """Every build's facts (preset -> facts); a build that cannot be set up is
    named in missing."""
    found = {}
    # The builds are read side by side: each mostly waits, for its build (whose
    # tree may be busy with its own tests' build), the debugger or Wine.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(BUILDS)) as pool:
        futures = {preset: pool.submit(gather_one, preset, rows) for preset in BUILDS}
    for preset, future in futures.items():
        try:
            found[preset] = future.result()
        except Missing as reason:
            missing[preset] = str(reason)
    if any(found[p]["variants"] is None for p in PAGES if p in found):
        missing["variants"] = "the variants are not built where patch was missing when the tree was configured"
    return found


# The builds each variant's page shows.
PAGES = tuple(preset for preset, _ in print_page.PAGE_BUILDS)


# The part of script/packages that installs what a missing piece lacks, where it is not a build's own.
PARTS = {"variants": "run", "drawing": "readme"}


# The builds whose calls script/trace reads: line 8 on each build, the trace, the side by side.
TRACED = ("default", "m32", "mingw", "msabi")


# Inline numbers name the builds they come from; the class they are about is the traced one.
INLINE_NEEDS = ("default", "m32", "mingw", "msabi")
