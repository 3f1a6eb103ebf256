"""script/demo/print_explain.py - the page that script/explain writes of a learner's own program: what
it printed on each build, each class with a table laid out and drawn, its tables, main's virtual calls
side by side in both ABIs.

render_explain() reads the data that script/explain gathers, build by build:
each build's static facts (demo/reading.py), its run, and its trace joined onto
the facts (demo/calls.py). It knows no class, no line of output and no number
of calls: the classes are those of the facts, the calls those of the traces.
"""

import re

from demo import builds, model, print_calls, print_dot, print_text


# The builds in the order the page names them.
ORDER = (builds.WIDE, builds.NARROW, builds.TARGET, builds.MICROSOFT)


# Where the calls side by side are taken from: the target in the Itanium ABI,
# or another build of that ABI where the target's is not traced; and Microsoft's.
ITANIUM_SIDE = (builds.TARGET, builds.NARROW, builds.WIDE)


def present(data):
    """{preset: static facts} of each build that was made, in the page's order."""
    return {p: data["builds"][p]["facts"] for p in ordered(data)
            if not data["builds"][p].get("missing") and data["builds"][p].get("facts")}


def ordered(data):
    """The presets of data's builds: the known ones in the page's order, then any other."""
    return [p for p in ORDER if p in data["builds"]] + [p for p in data["builds"] if p not in ORDER]


def title_of(data, preset):
    return data["builds"][preset].get("title") or preset


def titles(data, presets):
    """The builds' names as a list in prose: "a", "a and b", "a, b and c"."""
    names = [title_of(data, p) for p in presets]
    return names[0] if len(names) == 1 else "%s and %s" % (", ".join(names[:-1]), names[-1])


def has_table(facts, name):
    """Whether a whole object of class name holds a table pointer on any build."""
    return any(f["kind"] == "vptr" for build in facts.values() if name in build["classes"]
               for f in build["classes"][name]["layout"])


def classes(facts):
    """Every class of the builds, in the order its sources declare them."""
    found = {}
    for build in facts.values():
        for name, cls in build["classes"].items():
            found.setdefault(name, (cls.get("file") or "", cls.get("line") or 0, name))
    return sorted(found, key=lambda name: found[name])


def picture_names(names):
    """A file name for each class's picture, without its ending: its name in
    lower case, each run of other characters a hyphen ("geo::Circle" ->
    "geo-circle"), a number after it where two would be one."""
    taken, found = set(), {}
    for name in names:
        stem = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-") or "class"
        shown, k = stem, 2
        while shown in taken:
            shown, k = "%s-%d" % (stem, k), k + 1
        taken.add(shown)
        found[name] = shown
    return found


def sources_text(data):
    return ", ".join("`%s`" % source for source in data["sources"])


def notes(data, facts, drawn):
    """One line each for what the reader should know before the rest: a build
    not made, a run ended by a signal, input the program got none of, no class
    with a table."""
    lines = []
    for preset in ordered(data):
        build = data["builds"][preset]
        if build.get("missing"):
            lines.append("%s is not built here: %s" % (title_of(data, preset), build["missing"]))
        elif build.get("signal"):
            lines.append("On %s the program was ended by %s%s: what it wrote before that is below, and its"
                         " calls are not traced; its classes and tables are read from the program all the same." % (
                             title_of(data, preset), build["signal"],
                             " (status %d)" % build["status"] if build.get("status") is not None else ""))
    if data.get("reads_input"):
        lines.append("The program reads standard input: each run was given none, so it read the end of the input"
                     " at once.")
    if drawn and not any(p in print_dot.PICTURE_BUILDS for p in facts):
        lines.append("The pictures are of 32-bit x86, and no 32-bit build is here: the classes are shown as text"
                     " only.")
    if facts and not drawn:
        lines.append("No class of these sources has a virtual table, so there are no tables and no virtual calls"
                     " to show: below is each class as it lies in memory.")
    return ["- " + line for line in lines]


def ended(build):
    if build.get("missing"):
        return "not built"
    if build.get("signal"):
        return "ended by %s" % build["signal"]
    return "status %s" % build["status"] if build.get("status") is not None else "not run"


def builds_table(data):
    rows = ["| Build | ABI | How its run ended | Virtual calls of `main` traced |", "|---|---|---|---|"]
    for preset in ordered(data):
        build = data["builds"][preset]
        if build.get("missing"):
            rows.append("| %s | | not built: missing | |" % title_of(data, preset))
            continue
        trace = build.get("trace")
        rows.append("| %s | %s | %s | %s |" % (
            title_of(data, preset), print_dot.ABIS.get(build.get("abi"), build.get("abi")), ended(build),
            len(trace["calls"]) if trace else "none: not traced"))
    return "\n".join(rows)


def indented(text):
    lines = text.splitlines()
    return "\n".join(("    " + line).rstrip() for line in lines) if lines else "    (nothing)"


def outputs(data):
    """What the program printed, a block for each build, one for builds that printed the same."""
    groups = []
    for preset in ordered(data):
        build = data["builds"][preset]
        if build.get("missing"):
            continue
        for group in groups:
            if group[0] == (build.get("output") or ""):
                group[1].append(preset)
                break
        else:
            groups.append((build.get("output") or "", [preset]))
    lines = []
    for text, members in groups:
        lines += ["On %s:" % titles(data, members), "", indented(text), ""]
    return lines


def warnings(data):
    lines = []
    for preset in ordered(data):
        said = (data["builds"][preset].get("warnings") or "").strip("\n")
        if said:
            lines += ["%s warned:" % title_of(data, preset), "", indented(said), ""]
    return lines


def sizes(data, facts, name):
    """A class's size on each build: one number where they agree, each build's otherwise."""
    found = [(p, f["classes"][name]["size"]) for p, f in facts.items() if name in f["classes"]]
    if len({size for _, size in found}) == 1:
        return "%d bytes" % found[0][1]
    return "%s bytes" % ", ".join("%d on %s" % (size, title_of(data, p)) for p, size in found)


def unplaced(data, facts, name):
    """A line for the builds on which a virtual base of class name lies where
    no table says: the program makes no whole object of it there."""
    groups = []
    for preset, build in facts.items():
        parts = [model.part_label(build, name, p) for p in model.parts(build, name) if p["offset"] is None]
        if not parts:
            continue
        for group in groups:
            if group[0] == parts:
                group[1].append(preset)
                break
        else:
            groups.append((parts, [preset]))
    return ["On %s the program makes no whole `%s`, so no table says where its virtual base%s %s lie%s:"
            " %s fields are left out of its layout there." % (
                titles(data, members), name, "s" if len(parts) > 1 else "",
                " and ".join("`%s`" % part for part in parts), "" if len(parts) > 1 else "s",
                "their" if len(parts) > 1 else "its", ) for parts, members in groups] + ([""] if groups else [])


def class_section(data, facts, name, picture):
    """One class: its picture (where a 32-bit build is here), its object in
    memory on each build, its fields, and with a table its tables."""
    lines = ["## `%s`" % name, ""]
    holding = {p: f for p, f in facts.items() if name in f["classes"]}
    if picture:
        lines += ["![%s in memory on 32-bit x86, as each ABI lays it out, and the entry each of its table"
                  " pointers points at](%s.svg)" % (name, picture), ""]
    lines += unplaced(data, holding, name)
    lines += ["`%s` in memory, on each build:" % name, "", print_text.render_memory(holding, name), "",
              print_text.render_fields(holding, name, {p: title_of(data, p) for p in holding}), ""]
    if has_table(holding, name):
        lines += ["Its tables:", "", print_text.render_tables(holding, name).rstrip("\n"), ""]
        thunks = print_text.render_thunks(holding, name)
        if len(thunks.splitlines()) > 2:
            lines += ["The Itanium entries that move `this` before the method runs, as each build's code does it:",
                      "", thunks, ""]
    return lines


def side(data, presets):
    """The first of presets that was traced: (preset, its facts, its records), or None."""
    for preset in presets:
        build = data["builds"].get(preset)
        if build and not build.get("missing") and build.get("trace") and build.get("facts"):
            return preset, build["facts"], build["trace"]
    return None


def keyed(records):
    """Each call with what names it on any build: its line, its source, and
    which of the calls on that line and of that source it is."""
    seen, found = {}, []
    for call in records["calls"]:
        key = (call["line"], call["source"])
        seen[key] = seen.get(key, 0) + 1
        found.append((key + (seen[key],), call))
    return found


def calls_section(data):
    """Each virtual call of main, side by side in both ABIs: the part whose
    pointer was read, the entry read, each function reached and `this` on entry."""
    sides = [s for s in (side(data, ITANIUM_SIDE), side(data, (builds.MICROSOFT,))) if s]
    if not sides:
        return ["No build's run was traced, so no call is shown."]
    order, found = [], []
    for preset, build, records in sides:
        calls_of = dict(keyed(records))
        found.append(calls_of)
        order += [key for key in calls_of if key not in order]
    if not order:
        return ["`main` makes no virtual call."]
    lines = ["Each call as %s made it%s." % (titles(data, [p for p, _, _ in sides]),
                                              ", side by side" if len(sides) > 1 else "")]
    lines[0] += (" A column says which part's table pointer the call read, the table and its entry (the slot)"
                 " that held the function, then each function reached, with `this` on entry, and each field"
                 " that the call changed.")
    if len(sides) == 1 and builds.MICROSOFT in data["builds"]:
        lines[0] += " %s has no column: its run is not traced (%s)." % (
            title_of(data, builds.MICROSOFT), ended(data["builds"][builds.MICROSOFT]))
    for key in order:
        line, source, which = key
        columns = []
        for (preset, build, records), calls_of in zip(sides, found):
            call = calls_of.get(key, "no such call on this build")
            columns.append((title_of(data, preset), build, records, call))
        # Calls that one line makes, in the order they were made (which a compiler chooses).
        there = max(k[2] for k in order if k[:2] == key[:2])
        where = "line %d" % line if there == 1 else "line %d, call %d of %d there" % (line, which, there)
        lines += ["", "### `%s` (%s)" % (source, where), "", print_calls.beside(columns)]
    return lines


def render_explain(data):
    """The page of a learner's program, README.md, and each picture's dot
    source, NAME.dot: {file name: text}."""
    facts = present(data)
    names = classes(facts)
    drawn = [n for n in names if has_table(facts, n)]
    shown = drawn or names
    pictured = {p: f for p, f in facts.items() if p in print_dot.PICTURE_BUILDS}
    pictures = picture_names(drawn) if pictured else {}
    files = {}
    lines = ["<!-- README.md - written by script/explain from %s; do not edit. -->" % ", ".join(data["sources"]),
             "", "# %s, explained" % data["title"], "",
             "%s, built on each build of this machine and run on each, every virtual call of `main` traced. Each"
             " build compiles with `%s`: no optimisation, so that each virtual call reads its table as the code"
             " says, and debug information, from which the classes are read; the pictures depend on both."
             " Warnings are shown, not made errors, and the project's own lint rules do not apply." % (
                 sources_text(data), data["flags"]), ""]
    said = notes(data, facts, drawn)
    if said:
        lines += said + [""]
    lines += ["## The builds", "", builds_table(data), "", "## What it printed", ""] + outputs(data)
    if warnings(data):
        lines += ["## What the compilers warned", ""] + warnings(data)
    if not facts:
        lines += ["No build was made here, so there is nothing more to show.", ""]
    for name in shown:
        lines += class_section(data, facts, name, pictures.get(name))
        if name in pictures:
            files[pictures[name] + ".dot"] = print_dot.render_dot(
                {p: f for p, f in pictured.items() if name in f["classes"]}, pictures[name] + ".dot",
                ", ".join(data["sources"]), name, "script/explain")
    others = [n for n in names if n not in shown]
    if others:
        lines += ["## The other classes", "", "These have no virtual table: %s." % ", ".join(
            "`%s`, %s" % (n, sizes(data, facts, n)) for n in others), ""]
    if drawn:
        lines += ["## The virtual calls of `main`", ""] + calls_section(data) + [""]
    files["README.md"] = "\n".join(lines).rstrip("\n") + "\n"
    return files
