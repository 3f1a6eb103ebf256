"""script/demo/prose.py - the numbers that the README's prose quotes, and what its sections assume of
the design, checked against the facts.
"""

import re

from demo import builds, model


def inline(facts, name):
    """A number the prose quotes, by its marker's name: offset-PART-BUILD (where
    the drawn class's PART lies in the object on that build), offset-PART-B1-B2
    for two builds' (x86_64's / 32-bit's), minus- before either for its
    negative, and in-part-FIELD-BUILD for where FIELD lies in its own part."""
    found = re.fullmatch(r"(minus-)?offset-([a-z0-9_]+)-([a-z0-9]+)(?:-([a-z0-9]+))?", name, re.I)
    cls = builds.subject(facts)
    if found:
        sign = -1 if found.group(1) else 1
        values = [sign * part_offset(facts[p], cls, found.group(2)) for p in filter(None, found.group(3, 4))]
        return builds.both(*values) if len(values) == 2 else str(values[0])
    found = re.fullmatch(r"in-part-([a-z0-9_]+)-([a-z0-9]+)", name, re.I)
    if found:
        build = facts[found.group(2)]
        field = next(f for f in builds.layout(build, cls) if f["name"] == found.group(1))
        return str(field["offset"] - model.find_part(build, cls, field["path"])["offset"])
    raise KeyError(name)


def part_offset(build, cls, part):
    """Where part (named in any case, or by its label) lies in a whole object of cls."""
    return model.part_offset(build, cls, part)


def assumptions(text, facts):
    """What each `assumes` marker says of the design, checked against the
    facts: a list of (what, what the builds say instead) for each that fails.
      bases CLASS A B ...   CLASS's bases, in this order, none virtual
      virtuals CLASS f g    the operations in CLASS's tables, destructors included
      thunks CLASS f        the Itanium entries of CLASS that step this: those of f
      alike CLASS b1 b2 ... these builds lay out CLASS alike
      last CLASS f          main's last virtual call, in every trace, runs CLASS's f
      behind CLASS P B      on every build CLASS's P part begins where a whole B
                            would end, at sizeof(B), none of B's padding reused
      lines N               the program writes N lines, on every build that runs it"""
    words = text.split()
    if words[0] == "lines":
        # The one assumption of no class: how many lines the program writes.
        got = sorted({len(b["output"].splitlines()) for b in facts.values() if b.get("output") is not None})
        # Where no build ran the program, nothing says otherwise.
        return [] if got in ([], [int(words[1])]) else [(text, "its output is %s lines" % " or ".join(map(str, got)))]
    kind, cls, wanted = words[0], words[1], words[2:]
    build = facts[builds.NARROW]
    if cls not in build["classes"]:
        return [(text, "there is no class %s" % cls)]
    if kind == "bases":
        bases = build["classes"][cls]["bases"]
        got = [b["class"] + (" (virtual)" if b["virtual"] else "") for b in bases]
        # A base in a namespace is also named by its own name, as the prose's numbers name it.
        own = [b["class"].split("::")[-1] + (" (virtual)" if b["virtual"] else "") for b in bases]
        return [] if wanted in (got, own) else [(text, "its bases are %s" % (", ".join(got) or "none"))]
    if kind == "virtuals":
        got = []
        for table in builds.group_tables(build, cls) + builds.group_tables(facts.get(builds.MICROSOFT, build), cls):
            for entry in table["entries"]:
                if entry.get("method") and entry["method"] not in got:
                    got.append(entry["method"])
        return [] if sorted(got) == sorted(wanted) else [(text, "its tables hold %s" % ", ".join(got))]
    if kind == "thunks":
        got = sorted({e["method"] for t in builds.group_tables(build, cls) for e in t["entries"]
                      if e["kind"] == "thunk"})
        return [] if got == sorted(wanted) else [(text, "its thunks are for %s" % (", ".join(got) or "nothing"))]
    if kind == "alike":
        present = [p for p in wanted if p in facts]
        differ = [p for p in present if builds.places(facts[p], cls) != builds.places(facts[present[0]], cls)]
        return [] if not differ else [(text, "%s lays it out unlike %s" % (", ".join(differ), present[0]))]
    if kind == "behind":
        part, before = wanted
        differ = ["%s at %s, sizeof(%s) %d" % (preset, model.part_offset(b, cls, part), before,
                                                b["classes"][before]["size"])
                  for preset, b in facts.items() if cls in b.get("classes", {}) and before in b["classes"] and
                  model.part_offset(b, cls, part) != b["classes"][before]["size"]]
        return [] if not differ else [(text, "its %s part lies %s" % (part, "; ".join(differ)))]
    if kind == "last":
        got = sorted({builds.short(last_reached(b["trace"]["calls"][-1])) for b in facts.values()
                      if b.get("trace", {}).get("calls")})
        return [] if got == ["%s::%s" % (cls, wanted[0])] else [
            (text, "main's last virtual call runs %s" % (", ".join(got) or "nothing traced"))]
    raise ValueError("no assumption '%s'" % kind)


def last_reached(call):
    """The function that a traced call runs in the end, after its thunk's steps."""
    return call["steps"][-1]["reached"] if call.get("steps") else call["reached"]


ASSUMES = re.compile(r"<!-- assumes: (.+?) -->")


# Markdown shows a code span as it is: a marker quoted in one is prose, not a marker.
CODE_SPAN = re.compile(r"(`+)(?!`).*?(?<!`)\1(?!`)")


def rereads(text, facts):
    """One line for each section of the README whose `assumes` markers the
    builds contradict: its heading, what it assumes and what the builds say."""
    found, order, heading = {}, [], "the README's opening"
    for line in text.splitlines():
        if line.startswith("#"):
            heading = line.lstrip("#").strip()
        for marker in ASSUMES.finditer(CODE_SPAN.sub("", line)):
            for what, instead in assumptions(marker.group(1), facts):
                if heading not in found:
                    found[heading] = []
                    order.append(heading)
                found[heading].append("it assumes %s, but %s" % (what, instead))
    return ['re-read "%s": %s' % (heading, "; ".join(found[heading])) for heading in order]
