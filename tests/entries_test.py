"""tests/entries_test.py - every kind of table entry reads the same on every build, as its compiler laid it out.

usage: python3 entries_test.py [--layouts DUMP | --gcc-layouts DUMP] ABI PROGRAM [OBJDUMP]

PROGRAM is tests/entries_fixture.cpp as this build made it, ABI the C++ ABI
that this build's compiler follows (itanium or microsoft). The facts' reader
(script/facts.py --program) reads it, and each case below names an entry and
what it must hold. The cases are what the compilers say of these classes:
clang's -fdump-vtable-layouts (for x86_64 Linux and for i686-pc-windows-msvc)
and g++'s -fdump-lang-class lay out the same entries, word for word; a number
that depends on the build is a count of pointers (W), so that one table serves
the 64-bit and the 32-bit builds. With --layouts, DUMP is what clang itself
said of the same source with this build's flags (-fdump-vtable-layouts, made
by the build), and every table the reader found is held to clang's, entry by
entry, besides; with --gcc-layouts, what g++ said (-fdump-lang-class), which
gives each word of a group but not what an offset is for.
"""
import json
import os
import re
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
    # A destructor's two entries, in the first table and through thunks from
    # the second base's, each its own.
    ("vtable for Jar", 0, 2, {"kind": "function", "method": "~Jar", "variant": "complete", "function": "Jar::~Jar()"}),
    ("vtable for Jar", 0, 3, {"kind": "function", "method": "~Jar", "variant": "deleting", "function": "Jar::~Jar()"}),
    ("vtable for Jar", 2, 0, {"kind": "thunk", "how": "constant", "step": (W, -2), "method": "~Jar",
                              "variant": "complete", "function": "Jar::~Jar()"}),
    ("vtable for Jar", 2, 1, {"kind": "thunk", "how": "constant", "step": (W, -2), "method": "~Jar",
                              "variant": "deleting", "function": "Jar::~Jar()"}),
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
    # The one deleting destructor, in the second part's table, through an
    # adjustor named after the vector deleting destructor.
    ("vftable of Jar for Lid", 0, {"kind": "type info", "class": "Jar", "offset": 8}),
    ("vftable of Jar for Lid", 1, {"kind": "thunk", "how": "constant", "step": -8, "method": "~Jar",
                                   "variant": "deleting", "function": "Jar::`vector deleting dtor'(unsigned int)"}),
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

# Microsoft: where a class's object holds the vtordisp of its virtual base,
# as clang's record layouts for i686-pc-windows-msvc put it: Left's one table
# is its base's, which Microsoft's name gives no part.
VTORDISPS = [("Left", 8), ("Join", 16)]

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
    for cls, at in VTORDISPS if abi == "microsoft" else []:
        held = [f["offset"] for f in classes.get(cls, {}).get("layout", []) if f["kind"] == "vtordisp"]
        if held != [at]:
            found.append("%s: its vtordisps lie at %s, not at %d" % (cls, held, at))
    for table in facts["tables"]:
        for k, entry in enumerate(table["entries"]):
            where = "%s [%d]" % (table["name"], k)
            if entry["kind"] == "thunk":
                places = THUNK_PLACES.get(entry.get("how"))
                if places is None or not isinstance(entry.get("step"), int) or \
                        any(not isinstance(entry.get(p), int) for p in places):
                    found.append("%s: a thunk that is not a step and a way: %s" % (where, json.dumps(entry)))
                elif not any(entry["function"].startswith("%s::%s(" % (cls, entry.get("method"))) or (
                        # Microsoft's deleting destructor: a function of its own name.
                        entry.get("variant") and entry.get("method") == "~" + cls.split("::")[-1] and
                        entry["function"].startswith(cls + "::")) for cls in classes):
                    found.append("%s: the thunk reaches %s, no method %s of a class of the program" % (
                        where, entry["function"], entry.get("method")))
            elif entry["kind"] == "offset" and entry.get("role") not in ("offset to top",) and \
                    not str(entry.get("role")).startswith(("vcall offset", "virtual base offset (")):
                found.append("%s: an offset that is neither a vcall nor a virtual base offset: %s" % (
                    where, json.dumps(entry)))
    return found


def dumped_entry(text):
    """An entry of clang's dump as the reader's records hold it (the fields that
    the dump says), from its line: "vcall_offset (-32)", "Join RTTI",
    "int geo::Shape::corners() const [pure]", "int Join::who() const",
    "Jar::~Jar() [deleting]"."""
    found = re.match(r"(vbase_offset|vcall_offset|offset_to_top) \((-?\d+)\)$", text)
    if found:
        role = {"vbase_offset": "virtual base offset", "vcall_offset": "vcall offset",
                "offset_to_top": "offset to top"}[found.group(1)]
        return {"kind": "offset", "role": role, "value": int(found.group(2))}
    if text.endswith(" RTTI"):
        return {"kind": "type info", "class": text[:-len(" RTTI")]}
    if text.endswith(" [pure]"):
        return {"kind": "pure"}
    # A destructor's entry: "Jar::~Jar() [complete]", Microsoft's "[scalar deleting]".
    found = re.match(r"(?:.*::)?(~\w+)\(\) \[(?:scalar |vector )?(complete|deleting)\]$", text)
    if found:
        return {"kind": "function", "method": found.group(1), "variant": found.group(2)}
    return {"kind": "function", "function": text}


def dumped_step(entry, text):
    """An entry that the dump says adjusts this: "-8 non-virtual"; "0 non-virtual,
    -24 vcall offset offset"; "vtordisp at -4, 0 non-virtual"."""
    entry["kind"] = "thunk"
    found = re.fullmatch(r"(-?\d+) non-virtual(?:, (-?\d+) vcall offset offset)?", text)
    if found:
        entry.update({"how": "vcall" if found.group(2) else "constant", "step": int(found.group(1))})
        if found.group(2):
            entry["vcall"] = int(found.group(2))
        return
    found = re.fullmatch(r"vtordisp at (-?\d+), (-?\d+) non-virtual", text)
    if found:
        entry.update({"how": "vtordisp", "vtordisp": int(found.group(1)), "step": int(found.group(2))})
        return
    entry["how"] = "unread: " + text


def dumped_tables(text):
    """Each table of the dump: the names in its head (the class, then for a
    Microsoft table each class it lies in, the whole last) and its entries."""
    tables, current = [], None
    for line in text.splitlines():
        head = re.match(r"^(?:Vtable|VFTable) for '([^']+)'((?: in '[^']+')*) \(\d+ entr", line)
        if head:
            current = {"names": [head.group(1)] + re.findall(r"'([^']+)'", head.group(2)), "entries": []}
            tables.append(current)
        elif not line.strip() or re.match(r"\S", line):
            current = None
        elif current is not None:
            slot = re.match(r"^\s+\d+ \| (.*)$", line)
            step = re.match(r"^\s+\[this adjustment: (.*)\]$", line)
            if slot:
                current["entries"].append(dumped_entry(slot.group(1)))
            elif step and current["entries"]:
                dumped_step(current["entries"][-1], step.group(1))
    return tables


def against_dump(facts, abi, dump):
    """Where a table the reader found differs from clang's own."""
    found = []
    tables = dumped_tables(dump)
    for table in facts["tables"]:
        if abi == "itanium":
            candidates = [t for t in tables if t["names"] == [table["class"]]]
        else:
            # Microsoft's tables are named by the part ("for geo::Square"), the
            # dump's by the classes the table's pointer lies in, the whole last.
            candidates = [t for t in tables if t["names"][-1] == table["class"] and (
                len(t["names"]) > 1 or table["class"] == table.get("part"))]
            if len(candidates) > 1:
                narrowed = [t for t in candidates if table.get("part") in t["names"][:-1]]
                # A part that the dump names on the way to another's ("'Device' in
                # 'Scanner' in 'Copier'"): the table is the one that the part's
                # own pointer reads, named first.
                if len(narrowed) != 1:
                    narrowed = [t for t in candidates if t["names"][0] == table.get("part")]
                candidates = narrowed
        if len(candidates) != 1:
            found.append("%s: clang's dump has %d tables for it" % (table["name"], len(candidates)))
            continue
        said = candidates[0]["entries"]
        if len(said) != len(table["entries"]):
            found.append("%s: %d entries, clang's %d" % (table["name"], len(table["entries"]), len(said)))
        for k, (entry, want) in enumerate(zip(table["entries"], said)):
            differ = []
            for key, value in want.items():
                got = entry.get(key)
                # The dump writes a function with its return type, a role without its subject.
                if key in ("function", "role") and isinstance(got, str) and (
                        value.endswith(" " + got) or value.endswith("*" + got) or got.startswith(value)):
                    continue
                if got != value:
                    differ.append(key)
            if differ:
                found.append("%s [%d]: %s, clang's %s" % (table["name"], k, json.dumps(entry), json.dumps(want)))
    return found


def gcc_tables(text, width):
    """Each group of g++'s dump, by its class, as the reader's records hold
    each word (the fields that the dump says): "(& _ZTI4Left)" type
    information, "__cxa_pure_virtual" a pure slot, "Left::_ZTv0_n24_..." a
    thunk, "Left::who" a function, a number (unsigned, or as a pointer) an offset."""
    tables, current = {}, None
    for line in text.splitlines():
        head = re.match(r"^(\S.*)::_ZTV\S*: \d+ entr", line)
        word = re.match(r"^\d+\s+(?:\(int \(\*\)\(\.\.\.\)\))?(.+)$", line)
        if head:
            current = tables.setdefault(head.group(1), [])
        elif not line.strip():
            current = None
        elif current is not None and word:
            said = word.group(1)
            if re.fullmatch(r"-?\d+", said):
                value = int(said)
                current.append({"kind": "offset", "value": value - (1 << 8 * width) if value >> (8 * width - 1) > 0
                                else value})
            elif said.startswith("(& _ZTI"):
                current.append({"kind": "type info"})
            elif said == "__cxa_pure_virtual":
                current.append({"kind": "pure"})
            elif re.search(r"::_ZT[hv]", said):
                current.append({"kind": "thunk"})
                # A thunk to a destructor names which of its two entries it reaches.
                destructor = re.search(r"D([01])Ev$", said)
                if destructor:
                    current[-1]["variant"] = {"0": "deleting", "1": "complete"}[destructor.group(1)]
            else:
                current.append({"kind": "function", "function": said + "("})
    return tables


def against_gcc_dump(facts, dump):
    """Where a group the reader found differs from g++'s own."""
    found = []
    tables = gcc_tables(dump, facts["pointer"])
    for table in facts["tables"]:
        said = tables.get(table["class"])
        if said is None:
            found.append("%s: g++'s dump has no group for it" % table["name"])
            continue
        if len(said) != len(table["entries"]):
            found.append("%s: %d entries, g++'s %d" % (table["name"], len(table["entries"]), len(said)))
        for k, (entry, want) in enumerate(zip(table["entries"], said)):
            if any(key != "function" and entry.get(key) != value for key, value in want.items()) or \
                    not str(entry.get("function", "")).startswith(want.get("function", "")):
                found.append("%s [%d]: %s, g++'s %s" % (table["name"], k, json.dumps(entry), json.dumps(want)))
    return found


def main():
    args = sys.argv[1:]
    dump, compare = None, None
    if args[:1] in (["--layouts"], ["--gcc-layouts"]) and len(args) > 1:
        compare = against_dump if args[0] == "--layouts" else lambda facts, abi, text: against_gcc_dump(facts, text)
        with open(args[1], encoding="utf-8") as text:
            dump = text.read()
        args = args[2:]
    if len(args) not in (2, 3) or args[0] not in ("itanium", "microsoft"):
        sys.exit(__doc__)
    abi, program = args[0], args[1]
    objdump = args[2] if len(args) > 2 else "objdump"
    out = subprocess.run([sys.executable, os.path.join(ROOT, "script", "facts.py"), "--program", program, objdump],
                         capture_output=True, text=True, check=False)
    if out.returncode != 0:
        sys.exit("the facts of %s cannot be read: %s" % (program, out.stderr.strip()))
    facts = json.loads(out.stdout)
    if facts["abi"] != abi:
        sys.exit("%s is read as a program of the %s ABI, not the %s" % (program, facts["abi"], abi))
    found = problems_of(facts, abi) + (compare(facts, abi, dump) if compare else [])
    for line in found:
        print(line)
    if found:
        return 1
    print("%d entries of %d tables read as the %s ABI lays them out%s" % (
        len(ITANIUM if abi == "itanium" else MICROSOFT), len(facts["tables"]), abi,
        ", every table as its compiler's dump" if compare else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
