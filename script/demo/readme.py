"""script/demo/readme.py - script/readme's run: the facts gathered, the blocks, the picture and the
pages printed, then checked or written.
"""

import os
import signal
import subprocess
import sys
import threading
import time

from demo import calls, markers, print_dot, print_page, prose, readme_build, runner, stopping, writer


def main(usage):
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] not in ([], ["--check"]):
        sys.exit(usage)
    # The tools it runs, looked up as every script and test looks one up
    # (tests/skip.sh), each with the part of script/packages that installs it.
    lookups = ("--need cmake run", "--need gdb default", "--need llvm-nm msabi",
               "--need llvm-objdump msabi", "--need llvm-undname msabi", "--need c++filt run")
    # The write draws the picture, so it needs Graphviz before it builds anything;
    # the check compares the rest without it, and names the drawing as unchecked.
    if not check:
        lookups += ("--need dot readme",)
    status = subprocess.call(["sh", os.path.join(runner.ROOT, "tests", "skip.sh")] + " ".join(lookups).split()
                             + ["readme.facts" if check else "script/readme"])
    if status:
        return status
    # A fault of the markers or of the files' modes ends the run before it builds anything.
    with open(writer.README, encoding="utf-8") as readme:
        text = readme.read()
    pieces = markers.parse(text)
    if not check:
        writer.writable((writer.README, writer.DOT, writer.SVG) + tuple(
            os.path.join(readme_build.VARIANTS, n + end) for n in readme_build.variant_names()
            for end in (".md", ".dot", ".svg")))
    missing, notes = {}, []
    rows = {name: readme_build.mistake_row(name) for name in readme_build.mistake_names()}
    found = readme_build.gather(missing, rows)
    fresh, unchecked = markers.fresh_blocks(pieces, found, missing, rows, notes)
    dot = print_dot.render_dot(found) if not any(p in missing for p in ("m32", "mingw", "msabi")) else None
    if not any(p in missing for p in ("m32", "msabi")):
        notes = prose.rereads(text, found) + notes
    # What the builds contradict in the prose: written all the same, and named.
    for note in notes:
        readme_build.say(note)
    pages, left = {}, []
    if "variants" in missing:
        unchecked.append("the variants' pages")
    if not any(p in missing for p in readme_build.PAGES + ("variants",)):
        for name in readme_build.variant_names():
            # A variant not made from the committed classes keeps its page as it is.
            said = readme_build.unmade(name)
            if said:
                readme_build.say(said)
                left.append("variants/%s.md" % name)
                continue
            note, change = readme_build.variant_text(name)
            facts_of = {p: found[p]["variants"][name] for p in readme_build.PAGES}
            page = print_page.render_page(name, note, change, facts_of, found)
            path = os.path.join(readme_build.VARIANTS, name + ".md")
            # A page that differs only in this run's addresses stays as it is, as a block does.
            if os.path.exists(path):
                with open(path, encoding="utf-8") as text:
                    kept = text.read()
                if markers.masked(kept.splitlines()) == markers.masked(page.splitlines()):
                    page = kept
            pages[path] = page
            # Its picture, drawn as the README's is (finish draws each dot source).
            pages[os.path.join(readme_build.VARIANTS, name + ".dot")] = print_dot.render_dot(
                facts_of, "variants/%s.dot" % name, "the builds of variants/%s.patch" % name)
    return finish(check, markers.substitute(pieces, fresh), dot, missing, unchecked, pages, left)


def finish(check, rendered, dot, missing, unchecked, pages=None, left=()):
    """With --check, compares the README, the dot source and its drawing, and
    the variants' pages and their pictures (a dot source among pages, drawn
    beside it as NAME.svg), with what the builds give; otherwise writes them
    all, together. The pages in left are neither compared nor written: with
    --check that is a skip, as a build that is missing is."""
    sources = {writer.DOT: dot} if dot is not None else {}
    sources.update(pages or {})
    # A page or picture whose variant has left the catalogue says nothing true any more.
    orphans = [os.path.join(readme_build.VARIANTS, n) for n in sorted(os.listdir(readme_build.VARIANTS))
               if n.endswith((".md", ".dot", ".svg")) and not os.path.exists(os.path.join(readme_build.VARIANTS, n.rsplit(".", 1)[0] + ".patch"))] \
        if os.path.isdir(readme_build.VARIANTS) else []
    # Each dot source is compared whether or not Graphviz is there; its drawing
    # only with Graphviz, and without it the check is incomplete, never passed.
    files, undrawn = {writer.README: rendered}, []
    for path, text in sources.items():
        files[path] = text
        if path.endswith(".dot"):
            svg = writer.draw(text, path)
            if svg is None:
                undrawn.append(os.path.relpath(path[:-4] + ".svg", runner.ROOT))
            else:
                files[path[:-4] + ".svg"] = svg
    if undrawn and check:
        missing = dict(missing, drawing="Graphviz is missing")
        unchecked = list(unchecked) + undrawn
    elif undrawn:
        raise stopping.Refused("%s%s cannot be drawn: Graphviz is missing, so nothing is written; install it with: %s" % (
            undrawn[0], " and %d more" % (len(undrawn) - 1) if len(undrawn) > 1 else "",
            stopping.run(["sh", "script/bootstrap", "--command", "readme"]).stdout.strip()))
    if check:
        same = True
        for path, text in files.items():
            # An SVG's diff is long and says little: its start is enough to see.
            same = writer.compare(path, text, 20 if path.endswith(".svg") else None) and same
        for orphan in orphans:
            readme_build.say("%s has no variant, %s.patch: script/readme removes it" % (
                os.path.relpath(orphan, runner.ROOT), os.path.relpath(orphan, runner.ROOT).rsplit(".", 1)[0]))
            same = False
        if not same:
            readme_build.say("the README's facts or pictures differ from what the builds say (above); script/readme writes them")
            return 1
        if missing or left:
            # An install is offered for the builds whose packages are not all here.
            parts = [readme_build.PARTS.get(p, p) for p in sorted(missing)]
            parts = [p for p in parts if stopping.run(["sh", "script/bootstrap", "--check", p]).returncode == 1]
            lines = "; ".join(list(missing.values()) + (
                ["their variants are not made from the committed classes, each named above"] if left else []))
            unchecked = list(unchecked) + list(left)
            return subprocess.call(["sh", "tests/skip.sh", "readme.facts left unchecked: %s (%s)" % (
                ", ".join(sorted(set(unchecked))) or "the diagram", lines)] + parts, cwd=runner.ROOT)
        print("readme: the README's facts are what the builds say")
        return 0
    if missing:
        raise stopping.Refused("cannot write the README's facts without these builds: " + "; ".join(missing.values()))
    try:
        os.makedirs(os.path.dirname(writer.DOT), exist_ok=True)
        writer.replace_all(files)
    except OSError as error:
        name = os.path.relpath(error.filename, runner.ROOT) if error.filename else "the files"
        raise stopping.Refused("%s cannot be written (%s), so nothing is written" % (name, error.strerror)) from error
    readme_build.say("wrote " + ", ".join(os.path.relpath(path, runner.ROOT) for path in files))
    for orphan in orphans:
        os.remove(orphan)
        readme_build.say("removed %s, whose variant is gone" % os.path.relpath(orphan, runner.ROOT))
    return 0


def guarded(body):
    """Runs body, and ends as it says, or with one line for a refusal (status 1)
    or an ending signal (128 and the signal's number, as a shell reports it)."""
    # A reader that goes away (script/readme --check | head) ends it quietly, as
    # it ends any Unix tool; nothing is printed while the files are replaced.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for signum in stopping.ENDING:
        # A signal ignored by the caller (nohup, a shell's background job) stays so.
        if signal.getsignal(signum) is not signal.SIG_IGN:
            signal.signal(signum, stopping.stop)
    try:
        return body()
    except stopping.Refused as refused:
        for line in str(refused).splitlines():
            readme_build.say(line)
        return 1
    except calls.Mismatch as reason:
        readme_build.say("a trace does not join onto its program's facts, so nothing is written: %s" % reason)
        return 1
    except stopping.Stopped as stopped:
        readme_build.say("stopped by %s; %s" % (signal.Signals(stopped.signum).name, "it had written " + ", ".join(
            os.path.relpath(path, runner.ROOT) for path in writer.WRITTEN) if writer.WRITTEN else "nothing is written"))
        # The threads that gather the facts end as their children do; one that
        # starts another in the meantime has it ended too. What has not ended
        # after a few seconds is killed.
        for _ in range(60):
            if not stopping.end_descendants(signal.SIGTERM) and threading.active_count() == 1:
                break
            time.sleep(0.05)
        else:
            stopping.end_descendants(signal.SIGKILL)
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(128 + stopped.signum)
