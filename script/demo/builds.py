"""script/demo/builds.py - the builds side by side: which is which, the class that the pictures draw,
builds that lay it out alike, one fact on several builds in one text.
"""

import re

from demo import model


# The README's columns of builds, and what each is called there.
WIDE, NARROW, TARGET, MICROSOFT = "default", "m32", "mingw", "msabi"


def line8(build):
    trace = build.get("trace") or {}
    return trace.get("line8")


def subject(facts):
    """The class the README draws: the object whose address main writes second on
    line 8 (in the first build traced), the last call's object otherwise."""
    for preset in (NARROW, TARGET, MICROSOFT, WIDE):
        trace = facts.get(preset, {}).get("trace")
        if not trace or not trace.get("calls"):
            continue
        values = trace.get("line8") or [None, None]
        for call in trace["calls"]:
            if call.get("object_at") == values[1]:
                return call["object"]
        return trace["calls"][-1]["object"]
    raise ValueError("no build was traced: nothing says which class main shows on line 8")


def parts(classes, name):
    """(class, offset) of the whole object and each part in it, nested ones too."""
    return [(p["class"], p["offset"]) for p in classes[name]["parts"] if p["offset"] is not None]


def layout(build, name):
    return build["classes"][name]["layout"]


def field_key(field):
    """What names a field alike on every build: the path of its part, its kind
    and its name, a table pointer's name as each compiler spells it
    ("_vptr.Animal", "_vptr$Animal") cut to its part."""
    return (tuple(field["path"]), field["kind"], field["name"].split("$")[-1].split(".")[-1])


def part_name(build, name, field):
    """The label of the part that holds field, in a whole object of name."""
    return model.part_label(build, name, model.find_part(build, name, field["path"]))


def places(build, name):
    """What two builds must share to be drawn as one: every field's part, name, offset and size."""
    return [field_key(f) + (f["offset"], f["size"])
            for f in layout(build, name)] + [build["classes"][name]["size"]]


def group_tables(build, name):
    return [t for t in build["tables"] if t["class"] == name]


def part_at(build, name, offset):
    """The part whose table pointer lies at offset, by its label."""
    return model.part_label(build, name, model.part_at(build, name, offset))


def short(function):
    """A function as the tables show it, without its parameters (the last
    bracketed list, so that an operator keeps its own): "Dog::speak() const" ->
    "Dog::speak", "F::operator()() const" -> "F::operator()"."""
    depth = 0
    for k in range(function.rfind(")"), -1, -1):
        depth += {")": 1, "(": -1}.get(function[k], 0)
        if depth == 0 and function[k] == "(":
            return function[:k]
    return function


def both(a, b):
    """Two renderings of one fact, x86_64's and 32-bit's: one where they agree,
    "a / b" at each number where they differ."""
    left, right = re.split(r"(-?\d+)", str(a)), re.split(r"(-?\d+)", str(b))
    if len(left) != len(right) or any(x != y for x, y in zip(left[::2], right[::2])):
        return "%s / %s" % (a, b)
    return "".join(x if x == y or i % 2 == 0 else "%s / %s" % (x, y)
                   for i, (x, y) in enumerate(zip(left, right)))


def several(values):
    """Renderings of one fact on several builds: one where they agree, "a / b /
    c" at each number where they differ (as both() does for two)."""
    if len(values) == 1 or all(v == values[0] for v in values):
        return str(values[0])
    if len(values) == 2:
        return both(*values)
    splits = [re.split(r"(-?\d+)", str(v)) for v in values]
    if len({len(p) for p in splits}) != 1 or any(p[::2] != splits[0][::2] for p in splits):
        return " / ".join(str(v) for v in values)
    return "".join(parts[0] if i % 2 == 0 or len(set(parts)) == 1 else " / ".join(parts)
                   for i, parts in enumerate(zip(*splits)))


def columns(facts, name, presets):
    """The builds in presets grouped by the layout of name: one column a layout,
    in the order of presets, each with the builds it stands for."""
    groups = []
    for preset in presets:
        if preset not in facts:
            continue
        key = places(facts[preset], name)
        for group in groups:
            if group[0] == key:
                group[1].append(preset)
                break
        else:
            groups.append((key, [preset]))
    return [members for _, members in groups]


def column_title(members):
    names = {"default": "x86_64", "m32": "32-bit Linux", "mingw": "Windows (Itanium ABI)",
             "msabi": "Windows (Microsoft ABI)"}
    if members == ["m32", "mingw", "msabi"]:
        return "32-bit x86 (Linux, Windows, both ABIs)"
    if members == ["m32", "mingw"]:
        return "32-bit x86 (Linux, Windows in the Itanium ABI)"
    return ", ".join(names.get(m, m) for m in members)


def difference(build):
    values = line8(build)
    return values[0] - values[1] if values else None


def hexa(value, windows):
    """An address as the build's printf writes %p: msvcrt's eight upper-case
    digits on Windows, glibc's 0x and lower case on Linux."""
    return "%08X" % value if windows else "0x%x" % value


def is_windows(trace):
    return trace.get("windows", trace.get("program", "").endswith(".exe"))
