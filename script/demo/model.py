"""script/demo/model.py - the queries of one build's class model, as script/facts.py reads it.

A build's record (facts.json, or script/facts.py --program) holds each class of
the program with its parts: every subobject of a whole object of the class, the
whole first, each a path of bases from the class down to the part's class, and
the part's offset in the whole object. A base that occurs twice is two parts,
told apart by their path; a virtual base is one part. Each field of the whole
object's layout names the path of the part that holds it. The printers and the
checks ask these questions of a build, and walk no bases themselves.
"""


def parts(build, cls):
    """Each part of a whole object of cls: {"path", "class", "offset", "virtual"}."""
    return build["classes"][cls]["parts"]


def part_label(build, cls, part):
    """A part's name for people: its class where that class is one part of cls,
    otherwise its path after cls, joined by " > " ("Animal > Base")."""
    alike = [p for p in parts(build, cls) if p["class"] == part["class"]]
    return part["class"] if len(alike) == 1 else " > ".join(part["path"][1:])


def find_part(build, cls, which):
    """The part that which names: a path, a class name (in any case) that is one
    part of cls, or a label as part_label() writes it; a class in a namespace
    also by its own name ("Shape" for geo::Shape) where no other part's class
    has that name. KeyError otherwise."""
    found = parts(build, cls)
    if isinstance(which, (list, tuple)):
        hits = [p for p in found if p["path"] == list(which)]
    else:
        hits = [p for p in found if part_label(build, cls, p).lower() == which.lower()]
        if not hits:
            hits = [p for p in found if p["class"].lower() == which.lower()]
        if not hits:
            hits = [p for p in found if p["class"].split("::")[-1].lower() == which.lower()]
    if len(hits) != 1:
        raise KeyError("%s has %s %s part" % (cls, "no" if not hits else "more than one", which))
    return hits[0]


def part_offset(build, cls, which):
    """Where a part (as find_part() names it) lies in a whole object of cls."""
    return find_part(build, cls, which)["offset"]


def part_at(build, cls, offset):
    """The part whose table pointer lies at offset in a whole object of cls: of
    the parts that share the pointer there, the outermost below the whole (a
    Dog's Animal part, not the base of Animal's that declares the pointer);
    otherwise the deepest part that begins there, otherwise the whole."""
    for field in build["classes"][cls]["layout"]:
        if field["offset"] == offset and field["kind"] == "vptr":
            path = field["path"]
            for length in range(2, len(path) + 1):
                part = find_part(build, cls, path[:length])
                if part["offset"] == offset:
                    return part
            return find_part(build, cls, path)
    there = [p for p in parts(build, cls) if p["offset"] == offset]
    return max(there, key=lambda p: len(p["path"])) if there else parts(build, cls)[0]


def part_holding(build, cls, offset):
    """The deepest part whose bytes hold offset in a whole object of cls."""
    holding = [p for p in parts(build, cls) if p["offset"] is not None and
               p["offset"] <= offset < p["offset"] + build["classes"][p["class"]]["size"]]
    return max(holding, key=lambda p: len(p["path"])) if holding else parts(build, cls)[0]
