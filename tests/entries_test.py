"""tests/entries_test.py - every kind of table entry reads the same on every build, as its compiler laid it out.

usage: python3 entries_test.py ABI PROGRAM [OBJDUMP]

PROGRAM is tests/entries_fixture.cpp as this build made it, ABI the C++ ABI
that this build's compiler follows (itanium or microsoft). The facts' reader
(script/facts.py --program) reads it, and each case below names an entry and
what it must hold. The cases are what the compilers say of these classes:
clang's -fdump-vtable-layouts (for x86_64 Linux and for i686-pc-windows-msvc)
and g++'s -fdump-lang-class lay out the same entries, word for word; a number
that depends on the build is a count of pointers (W), so that one table serves
the 64-bit and the 32-bit builds.
"""
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
W = "pointer"

# Itanium: (table, the offset of the part whose vptr points into it, in
# pointers; the entry counted from the one that vptr points at; what the entry
# holds). A value written ("x", n) is n pointers.
ITANIUM = [
    # A pure slot, in a class in a namespace.
    ("vtable for geo::Shape", 0, 0, {"kind": "pure"}),
    ("vtable for geo::Shape", 0, 1, {"kind": "function", "method": "name", "function": "geo::Shape::name() const"}),
    # An operator keeps its name.
    ("vtable for Functor", 0, 0, {"kind": "function", "method": "operator()",
                                  "function": "Functor::operator()() const"}),
    # Steps of a constant, from the second base back to the whole Pen, a class
    # in a namespace of its own.
    ("vtable for draw::Pen", 1, 0, {"kind": "thunk", "how": "constant", "step": (W, -1), "method": "operator()",
                                    "function": "draw::Pen::operator()() const"}),
    ("vtable for draw::Pen", 1, 1, {"kind": "thunk", "how": "constant", "step": (W, -1), "method": "mark",
                                    "function": "draw::Pen::mark() const"}),
    # Left: where its virtual base lies; in that base's table, a vcall offset
    # for each of Base's functions, and the thunk that reads who's.
    ("vtable for Left", 0, -3, {"kind": "offset", "role": "virtual base offset (Base)", "value": (W, 2)}),
    ("vtable for Left", 2, -2, {"kind": "offset", "role": "offset to top", "value": (W, -2)}),
    ("vtable for Left", 2, -3, {"kind": "offset", "role": "vcall offset (who)", "value": (W, -2)}),
    ("vtable for Left", 2, -4, {"kind": "offset", "role": "vcall offset (size)", "value": 0}),
    ("vtable for Left", 2, 0, {"kind": "thunk", "how": "vcall", "step": 0, "vcall": (W, -3), "method": "who",
                               "function": "Left::who() const"}),
    ("vtable for Left", 2, 1, {"kind": "function", "function": "Base::size() const"}),
    # Join: the virtual base placed from the whole and from the Right part; the
    # base's table holds two vcall offsets, both read by thunks.
    ("vtable for Join", 0, -3, {"kind": "offset", "role": "virtual base offset (Base)", "value": (W, 4)}),
    ("vtable for Join", 2, -3, {"kind": "offset", "role": "virtual base offset (Base)", "value": (W, 2)}),
    ("vtable for Join", 4, -3, {"kind": "offset", "role": "vcall offset (who)", "value": (W, -4)}),
    ("vtable for Join", 4, -4, {"kind": "offset", "role": "vcall offset (size)", "value": (W, -4)}),
    ("vtable for Join", 4, 0, {"kind": "thunk", "how": "vcall", "step": 0, "vcall": (W, -3), "method": "who",
                               "function": "Join::who() const"}),
    ("vtable for Join", 4, 1, {"kind": "thunk", "how": "vcall", "step": 0, "vcall": (W, -4), "method": "size",
                               "function": "Join::size() const"}),
]

# Microsoft: (table, the entry, what it holds); a table a part, its type
# information first. Pointers are 4 bytes on the one Microsoft-ABI build.
MICROSOFT = [
    ("vftable of geo::Shape", 0, {"kind": "type info", "class": "geo::Shape", "offset": 0}),
    ("vftable of geo::Shape", 1, {"kind": "pure"}),
    ("vftable of Functor", 1, {"kind": "function", "method": "operator()", "function": "Functor::operator()() const"}),
    # The Pen's tables, one a part, the Pen and its first part each in a namespace.
    ("vftable of draw::Pen for geo::Square", 0, {"kind": "type info", "class": "draw::Pen", "offset": 0}),
    ("vftable of draw::Pen for geo::Square", 3, {"kind": "function", "function": "draw::Pen::mark() const"}),
    ("vftable of draw::Pen for Functor", 0, {"kind": "type info", "class": "draw::Pen", "offset": 4}),
    # Microsoft's method takes its own part as this: no step for operator(),
    # one of a constant for mark, whose overrider takes the first part.
    ("vftable of draw::Pen for Functor", 1, {"kind": "function", "method": "operator()",
                                             "function": "draw::Pen::operator()() const"}),
    ("vftable of draw::Pen for Functor", 2, {"kind": "thunk", "how": "constant", "step": -4, "method": "mark",
                                             "function": "draw::Pen::mark() const"}),
    # Left has a constructor of its own: this first steps back by the
    # vtordisp that lies 4 bytes before the Base part, then by nothing.
    ("vftable of Left", 1, {"kind": "thunk", "how": "vtordisp", "vtordisp": -4, "step": 0, "method": "who",
                            "function": "Left::who() const"}),
    ("vftable of Left", 2, {"kind": "function", "function": "Base::size() const"}),
    ("vftable of Join", 1, {"kind": "thunk", "how": "vtordisp", "vtordisp": -4, "step": 0, "method": "who",
                            "function": "Join::who() const"}),
    ("vftable of Join", 2, {"kind": "thunk", "how": "vtordisp", "vtordisp": -4, "step": 0, "method": "size",
                            "function": "Join::size() const"}),
]

# What each way of moving this needs besides its step.
THUNK_PLACES = {"constant": set(), "vcall": {"vcall"}, "vtordisp": {"vtordisp"}}


def wanted_value(value, width):
    return value[1] * width if isinstance(value, tuple) else value


def problems_of(facts, abi):
    """Each way the facts differ from the cases, and from what holds of every entry."""
    width = facts["pointer"]
    tables = {t["name"]: t for t in facts["tables"]}
    found = []
    cases = ITANIUM if abi == "itanium" else [(name, None, k, want) for name, k, want in MICROSOFT]
    for name, part, k, want in cases:
        table = tables.get(name)
        if table is None:
            found.append("%s: there is no such table (the tables: %s)" % (name, ", ".join(sorted(tables))))
            continue
        if part is not None:
            point = next((p["entry"] for p in table["points"] if p["offset"] == part * width), None)
            if point is None:
                found.append("%s: no vptr of a part at %d points into it" % (name, part * width))
                continue
            k += point
        entry = table["entries"][k] if 0 <= k < len(table["entries"]) else None
        differ = {key: value for key, value in want.items()
                  if entry is None or entry.get(key) != wanted_value(value, width)}
        if differ:
            found.append("%s [%d]: %s, not %s" % (
                name, k, json.dumps(entry), json.dumps({key: wanted_value(v, width) for key, v in differ.items()})))
    classes = facts["classes"]
    for table in facts["tables"]:
        for k, entry in enumerate(table["entries"]):
            where = "%s [%d]" % (table["name"], k)
            if entry["kind"] == "thunk":
                places = THUNK_PLACES.get(entry.get("how"))
                if places is None or not isinstance(entry.get("step"), int) or \
                        any(not isinstance(entry.get(p), int) for p in places):
                    found.append("%s: a thunk that is not a step and a way: %s" % (where, json.dumps(entry)))
                elif not any(entry["function"].startswith("%s::%s(" % (cls, entry.get("method"))) for cls in classes):
                    found.append("%s: the thunk reaches %s, no method %s of a class of the program" % (
                        where, entry["function"], entry.get("method")))
            elif entry["kind"] == "offset" and entry.get("role") not in ("offset to top",) and \
                    not str(entry.get("role")).startswith(("vcall offset", "virtual base offset (")):
                found.append("%s: an offset that is neither a vcall nor a virtual base offset: %s" % (
                    where, json.dumps(entry)))
    return found


def main():
    if len(sys.argv) not in (3, 4) or sys.argv[1] not in ("itanium", "microsoft"):
        sys.exit(__doc__)
    abi, program = sys.argv[1], sys.argv[2]
    objdump = sys.argv[3] if len(sys.argv) > 3 else "objdump"
    out = subprocess.run([sys.executable, os.path.join(ROOT, "script", "facts.py"), "--program", program, objdump],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        sys.exit("the facts of %s cannot be read: %s" % (program, out.stderr.strip()))
    facts = json.loads(out.stdout)
    if facts["abi"] != abi:
        sys.exit("%s is read as a program of the %s ABI, not the %s" % (program, facts["abi"], abi))
    found = problems_of(facts, abi)
    for line in found:
        print(line)
    if found:
        return 1
    print("%d entries of %d tables read as the %s ABI lays them out" % (
        len(ITANIUM if abi == "itanium" else MICROSOFT), len(facts["tables"]), abi))
    return 0


if __name__ == "__main__":
    sys.exit(main())
