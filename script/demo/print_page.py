"""script/demo/print_page.py - a variant's page, and what differs between two builds of one program's
classes.
"""

import re

from demo import builds, model, print_text


def _entries_by_method(build, name):
    """(part, method, variant) -> entry, over every table of name that a part's pointer reads."""
    found = {}
    for table in builds.group_tables(build, name):
        for point in table["points"]:
            part = builds.part_at(build, name, point["offset"])
            for k in range(point["entry"], len(table["entries"])):
                entry = table["entries"][k]
                if entry["kind"] in ("offset", "type info"):
                    break
                found[(part, entry.get("method", entry["kind"]), entry.get("variant", ""))] = entry
    return found


def codiff(before, after, name):
    """What differs between two builds of one program's classes, as codiff compares
    two builds: the size, each part and field that moved, came or went, and each
    table entry that gained or lost a step back, or came or went."""
    lines = []
    size = (before["classes"][name]["size"], after["classes"][name]["size"])
    if size[0] != size[1]:
        lines.append("`sizeof(%s)` %d -> %d" % (name, size[0], size[1]))
    def placed(build):
        return {tuple(p["path"]): (model.part_label(build, name, p), p["offset"])
                for p in model.parts(build, name)[1:]}

    old_parts, new_parts = placed(before), placed(after)
    for path in list(old_parts) + [p for p in new_parts if p not in old_parts]:
        if path not in new_parts:
            lines.append("the `%s` part is gone (was at %s)" % old_parts[path])
        elif path not in old_parts:
            lines.append("a `%s` part at %s" % new_parts[path])
        elif old_parts[path][1] != new_parts[path][1]:
            lines.append("the `%s` part moved %s -> %s" % (new_parts[path][0], old_parts[path][1], new_parts[path][1]))

    def fields(build):
        return {builds.field_key(f): (f, builds.part_name(build, name, f)) for f in builds.layout(build, name)}

    old, new = fields(before), fields(after)
    for key in list(old) + [k for k in new if k not in old]:
        part = (new.get(key) or old.get(key))[1]
        shown = "%s's %s" % (part, key[1] if key[1] in ("vptr", "vbptr", "vtordisp") else "`%s`" % key[2])
        if key not in new:
            lines.append("%s is gone (was at %d)" % (shown, old[key][0]["offset"]))
        elif key not in old:
            lines.append("%s is new, at %d (%d bytes)" % (shown, new[key][0]["offset"], new[key][0]["size"]))
        elif old[key][0]["offset"] != new[key][0]["offset"]:
            lines.append("%s moved %d -> %d" % (shown, old[key][0]["offset"], new[key][0]["offset"]))
    old_entries, new_entries = _entries_by_method(before, name), _entries_by_method(after, name)
    for key in list(old_entries) + [k for k in new_entries if k not in old_entries]:
        part, method, variant = key
        shown = "the `%s` part's `%s`%s" % (part, method, " (%s)" % variant if variant else "")
        if key not in new_entries:
            lines.append("%s entry is gone" % shown)
        elif key not in old_entries:
            lines.append("%s entry is new: %s" % (shown, print_text.entry_text(new_entries[key])[1]))
        elif (old_entries[key]["kind"] == "thunk") != (new_entries[key]["kind"] == "thunk"):
            lines.append("%s entry %s a step back: %s" % (
                shown, "gained" if new_entries[key]["kind"] == "thunk" else "lost",
                print_text.entry_text(new_entries[key])[1]))
        elif print_text.entry_text(old_entries[key]) != print_text.entry_text(new_entries[key]):
            lines.append("%s entry steps otherwise: %s (was %s)" % (
                shown, print_text.entry_text(new_entries[key])[1], print_text.entry_text(old_entries[key])[1]))
    def sizes(build):
        """Each table's number of entries, by the labels of the parts whose pointers read it."""
        return {" and ".join(sorted({builds.part_at(build, name, p["offset"]) for p in t["points"]})): len(t["entries"])
                for t in builds.group_tables(build, name)}

    old_sizes, new_sizes = sizes(before), sizes(after)
    if old_sizes != new_sizes:
        if len(old_sizes) == len(new_sizes) == 1:
            lines.append("its table of %d entries (was %d)" % (
                list(new_sizes.values())[0], list(old_sizes.values())[0]))
        else:
            for part, count in new_sizes.items():
                if part not in old_sizes:
                    lines.append("the %s part's table of %d entries is new" % (part, count))
                elif old_sizes[part] != count:
                    lines.append("the %s part's table of %d entries (was %d)" % (part, count, old_sizes[part]))
            lines += ["the %s part's table is gone (was %d entries)" % (part, count)
                      for part, count in old_sizes.items() if part not in new_sizes]
    return lines


def render_catalogue(catalogue):
    """The catalogue as the README lists it: each variant's page, and the first
    sentence of what to notice."""
    rows = ["| Variant | What to notice |", "|---|---|"]
    for name, note in catalogue:
        first = " ".join(note.split())
        first = re.split(r"(?<=[.!?])\s", first, maxsplit=1)[0]
        rows.append("| [`%s`](variants/%s.md) | %s |" % (name, name, first))
    return "\n".join(rows)


PAGE_BUILDS = (("default", "x86_64 Linux"), ("m32", "32-bit Linux"), ("mingw", "the target (Itanium ABI)"),
               ("msabi", "the target (Microsoft's ABI)"))


def render_page(name, note, change, facts, as_they_are):
    """A variant's page: what to notice, the change, line 8 on each build, the
    drawn class in memory with its picture (variants/NAME.svg, drawn from
    render_dot's variants/NAME.dot), its tables, the second call traced side by side, and
    what differs from the classes as they are, build by build."""
    cls = builds.subject(facts)
    lines = ["<!-- variants/%s.md - written by script/readme from the builds of variants/%s.patch; do not edit. -->"
             % (name, name), "", "# Variant: %s" % name, "", note.strip(), "",
             "Apply it to the classes with `git apply variants/%s.patch`, then `script/readme` and `script/test`;"
             " the test command builds and checks it on every build as it is." % name, "",
             "## The change", "", "```diff", change.strip("\n"), "```", "",
             "## Line 8 on each build", "", "| Build | Line 8, as main passes it to printf | Difference |",
             "|---|---|---|"]
    for preset, title in PAGE_BUILDS:
        trace = facts[preset].get("trace") or {}
        values = trace.get("line8")
        if values:
            windows = builds.is_windows(trace)
            lines.append("| %s | `%s %s` | %d |" % (title, builds.hexa(values[0], windows),
                                                  builds.hexa(values[1], windows), values[0] - values[1]))
    lines += ["", "## A %s in memory" % cls, "",
              "![A %s in memory on 32-bit x86, as each ABI lays it out, and the entry each of its table pointers"
              " points at](%s.svg)" % (cls, name), "", print_text.render_memory(facts), "",
              print_text.render_fields(facts), "",
              "## Its tables", "", print_text.render_tables(facts), "",
              "## %s, side by side" % last_call(facts), "", print_text.render_side_by_side(facts), "",
              "## What differs from the classes as they are", ""]
    for preset, title in PAGE_BUILDS:
        found = codiff(as_they_are[preset], facts[preset], cls) if preset in as_they_are else []
        found += new_classes(as_they_are.get(preset), facts[preset])
        lines.append("- %s: %s" % (title, "; ".join(found) if found else "nothing"))
    return "\n".join(lines) + "\n"


def last_call(facts):
    """What the page's calls side by side are: main's last virtual call, by its
    line of source as the target's trace saw it."""
    calls = ((facts.get(builds.TARGET) or {}).get("trace") or {}).get("calls") or []
    return "`main`'s last virtual call, `%s`" % calls[-1]["source"] if calls else "`main`'s last virtual call"


def new_classes(before, after):
    """Each class that after has and before lacks: its size and where its parts lie."""
    if before is None:
        return []
    found = []
    for name in sorted(set(after["classes"]) - set(before["classes"])):
        placed = ", ".join("`%s` at %d" % (model.part_label(after, name, p), p["offset"])
                           for p in model.parts(after, name)[1:] if p["offset"] is not None)
        found.append("a new class `%s`, %d bytes%s" % (name, after["classes"][name]["size"],
                                                       ": " + placed if placed else ""))
    return found
