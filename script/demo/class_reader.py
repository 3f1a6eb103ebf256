"""script/demo/class_reader.py - a program's classes, from its debug information
(script/classes_gdb.py) and its tables: each class's parts, placed, its whole object laid out
field by field, and what each offset of an Itanium group of tables is, by the parts it serves.
"""

import json
import os
import re
import tempfile

from demo import runner, symbols, table_reader


def read_classes(program, words, roots=(runner.ROOT,), units=()):
    """The classes declared in the sources under roots, in main's compilation
    unit and in those of the source files units (gdb on the debug
    information), and the words of memory asked for."""
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "words")
        with open(listing, "w", encoding="utf-8") as out:
            for address, count in words:
                out.write("%d %d\n" % (address, max(count, 1)))
        result = os.path.join(scratch, "facts.json")
        env = dict(os.environ, FACTS_ROOT=os.pathsep.join(roots),
                   FACTS_UNITS="\n".join(units), FACTS_WORDS=listing, FACTS_OUT=result)
        reader = os.path.join(runner.ROOT, "script", "classes_gdb.py")
        out = runner.run(["gdb", "-batch", "-nx", "-x", reader, program], env=env)
        if not os.path.exists(result):
            said = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
            raise runner.Unreadable("gdb cannot read the classes of %s: %s" % (
                os.path.relpath(program, runner.ROOT), said[-1] if said else "no reason given"))
        with open(result, encoding="utf-8") as text:
            return json.load(text)


def virtual_bases(classes, name, microsoft):
    """Every virtual base of a whole object of class name, direct or not, once
    each, in the order its ABI places them (and numbers their offsets): the
    Itanium ABI's is the inheritance graph's, depth first and left to right, a
    base before its own bases; Microsoft's puts a virtual base's own virtual
    bases before it."""
    found = []

    def walk(kind):
        for base in classes[kind]["bases"]:
            if base["class"] not in classes:
                continue
            if base["virtual"] and base["class"] not in found:
                if not microsoft:
                    found.append(base["class"])
                walk(base["class"])
                if microsoft and base["class"] not in found:
                    found.append(base["class"])
            elif not base["virtual"]:
                walk(base["class"])
    walk(name)
    return found


def shares_vbptr(classes, name):
    """The path of non-virtual bases to the part whose table of virtual bases a
    Microsoft-ABI object of class name uses as its own: its first non-virtual base
    that has virtual bases, and so on down; [] where the class brings its own."""
    for base in classes[name]["bases"]:
        if not base["virtual"] and base["class"] in classes and virtual_bases(classes, base["class"], True):
            return [base] + shares_vbptr(classes, base["class"])
    return []


def microsoft_vbtables(table, names, name):
    """(address, the part's class or None) of each table of virtual bases of a
    whole object of class name, by its name as the demangler reads it: "const
    Dog::`vbtable'" is the one of the pointer that the class uses as its own,
    and so is one for the class itself ("{for `Dog'}", where its parts hold
    pointers of their own as well); "const Dog::`vbtable'{for `Interf'}" the
    one of its Interf part's pointer. Namespaces are part of the names."""
    found = []
    for address, _, _, symbol in table:
        read = re.match(r"^const (.+)::`vbtable'(?:\{for (.+)\})?$", names.get(symbol, "")) \
            if symbol.startswith("??_8") else None
        if not read or read.group(1) != name:
            continue
        path = re.findall(r"`([^']+)'", read.group(2) or "")
        part = path[-1] if path else None
        found.append((address, None if part == name else part))
    return found


def place_microsoft_virtual_bases(classes, name, table, names, words, width):
    """Where a Microsoft-ABI object of class name places its virtual bases, from
    its tables of virtual bases: each has minus its pointer's offset in the part
    that holds it, then the distance from the pointer of each virtual base of
    that part's class (of the whole class, for the pointer the class uses as its
    own), in the order virtual_bases() gives. A class that brings its own
    pointer (no non-virtual base has one to share) gets it as a field."""
    kind = classes[name]
    shared = shares_vbptr(classes, name)
    by_class = {}
    for part in part_list(classes, name):
        if not part["virtual"] and part["offset"] is not None:
            by_class.setdefault(part["class"], part["offset"])
    for address, part in microsoft_vbtables(table, names, name):
        values = [table_reader.signed(v, width) for v in words[str(address)]]
        if part is None or (shared and part == shared[0]["class"]):
            start, listed = sum(base["offset"] for base in shared), virtual_bases(classes, name, True)
            if not shared:
                kind["fields"].append({"name": "vbptr", "offset": -values[0], "size": width,
                                       "type": "vbtable", "artificial": True})
        elif part in by_class:
            start, listed = by_class[part], virtual_bases(classes, part, True)
        else:
            continue
        for k, base in enumerate(listed):
            if k + 1 < len(values):
                kind["virtual"].setdefault(base, start - values[0] + values[k + 1])


def place_virtual_bases(classes, tables, table, names, words, microsoft, width):
    """Where each virtual base lies in a whole object of each class, from the
    class's own tables: in the Itanium ABI the virtual base offsets just before
    the primary table's offset to top, the first base's nearest; in Microsoft's
    the class's table of virtual bases, whose first word is minus its pointer's
    offset in the part that holds it, and each further word a virtual base's
    distance from that pointer. Each class gets "virtual", the offset of each of
    its virtual bases; a Microsoft-ABI class that brings a pointer to such a
    table of its own gets it as a field."""
    for name, kind in classes.items():
        order = virtual_bases(classes, name, microsoft)
        kind["virtual"] = {}
        if not order:
            continue
        if microsoft:
            place_microsoft_virtual_bases(classes, name, table, names, words, width)
            continue
        group = next((t for t in tables if t["class"] == name), None)
        primary = next((p["entry"] for p in group["points"] if p["offset"] == 0), None) if group else None
        for k, base in enumerate(order):
            if primary is not None and primary - 3 - k >= 0:
                entry = group["entries"][primary - 3 - k]
                kind["virtual"][base] = entry["value"]
                entry["role"] = "virtual base offset (%s)" % base
    for name, kind in classes.items():
        for base in kind["bases"]:
            if base["virtual"]:
                base["offset"] = kind["virtual"].get(base["class"])
        if microsoft:
            # A vtordisp thunk in a virtual base's table reads the vtordisp at
            # the place its name gives, from the base (which is its this). The
            # table is the one that points from where the base lies: a class
            # whose one table is its virtual base's names it for no part.
            for base, at in kind["virtual"].items():
                places = {e["vtordisp"] for t in tables if t["class"] == name
                          and (t.get("part") == base or t["points"][0]["offset"] == at)
                          for e in t["entries"] if e.get("how") == "vtordisp"}
                for place in places:
                    kind.setdefault("vtordisps", {})[base] = at + place


def part_list(classes, name):
    """Every part of a whole object of class name, the whole first: a part is a
    path of bases from the class down, with the part's class and its offset. A
    non-virtual base is a part at each path that reaches it (a base under two
    bases is two parts); a virtual base is one part, at the first path that
    reaches it, placed where the class's own tables say (None where they do
    not), and its non-virtual bases are parts under it."""
    kind = classes[name]
    found, placed = [], set()

    def walk(path, cls, at, virtual):
        found.append({"path": path, "class": cls, "offset": at, "virtual": virtual})
        for base in classes[cls]["bases"]:
            if base["class"] not in classes:
                continue
            if base["virtual"]:
                if base["class"] not in placed:
                    placed.add(base["class"])
                    later.append((path + [base["class"]], base["class"]))
            else:
                walk(path + [base["class"]], base["class"], None if at is None else at + base["offset"], False)

    later = []
    walk([name], name, 0, False)
    while later:
        path, cls = later.pop(0)
        walk(path, cls, kind.get("virtual", {}).get(cls), True)
    return found


def lay_out(classes, name):
    """Every field of a whole object of class name, with the part it belongs to
    (the class that declares it, and its path) and its offset in the object."""
    fields = []
    for part in classes[name]["parts"]:
        if part["offset"] is None:
            continue
        for field in classes[part["class"]]["fields"]:
            role = "field"
            if field["artificial"]:
                role = next((r for r in ("vbptr", "vptr", "vtordisp") if r in field["name"]), "field")
            fields.append({"part": part["class"], "path": part["path"], "name": field["name"],
                           "offset": part["offset"] + field["offset"], "size": field["size"],
                           "type": field["type"], "kind": role})
    for base, at in classes[name].get("vtordisps", {}).items():
        path = next(p["path"] for p in classes[name]["parts"] if p["virtual"] and p["class"] == base)
        fields.append({"part": base, "path": path, "name": "vtordisp", "offset": at, "size": 4,
                       "type": "vtordisp", "kind": "vtordisp"})
    return sorted(fields, key=lambda f: f["offset"])


def roles(group, classes):
    """What each word of an Itanium group of tables is, from the parts of its
    class. A part's table is, word by word: its vcall offsets (only where the
    part is a virtual base: one for each function of its table, a destructor's
    two entries sharing one, the first function's nearest), its virtual base
    offsets (one for each virtual base of the part's class, the first
    nearest), the offset to top, the type information, then its slots. A slot
    that holds 0 is a pure one whose handler the program does not link (g++
    asks for it weakly). Read from the last table back, since a part's vcall
    offsets are counted by its slots."""
    entries, points = group["entries"], sorted(group["points"], key=lambda p: p["entry"])
    # The table of a part is that of the outermost part at its offset: the parts
    # it holds at the same offset (its primary bases) share it.
    parts = classes[group["class"]]["parts"]
    end = len(entries)
    for point in reversed(points):
        p = point["entry"]
        for k in range(p, end):
            if entries[k]["kind"] == "offset" and entries[k]["value"] == 0:
                entries[k] = {"kind": "pure", "function": None}
        part = next((each for each in parts if each["offset"] == point["offset"]), None)
        if part is None:
            end = p - 2
            continue
        own = virtual_bases(classes, part["class"], False)
        for k, base in enumerate(own):
            if p - 3 - k >= 0 and entries[p - 3 - k]["kind"] == "offset":
                entries[p - 3 - k]["role"] = "virtual base offset (%s)" % base
        slots = [e for e in entries[p:end] if e.get("variant") != "deleting"] if part["virtual"] else []
        end = p - 2 - len(own)
        for slot in slots:
            if end - 1 < 0 or entries[end - 1]["kind"] != "offset":
                break
            end -= 1
            entries[end]["role"] = "vcall offset (%s)" % slot["method"] if "method" in slot else "vcall offset"
    for entry in entries:
        if entry["kind"] == "offset" and "role" not in entry:
            entry["role"] = "offset"


def abstract_destructors(groups, classes):
    """The slots of an Itanium group that hold 0 where the same slot of a class
    made on it holds a destructor: the destructor of an abstract class, which
    no call through this table can reach, so that g++ leaves it 0. roles()
    read them as pure; each becomes {"kind": "null"} with the destructor's
    method and variant."""
    for group in groups:
        for point in group["points"]:
            part = next((p for p in classes[group["class"]]["parts"] if p["offset"] == point["offset"]), None)
            if part is None:
                continue
            k = point["entry"]
            while k < len(group["entries"]) and group["entries"][k]["kind"] != "offset":
                if group["entries"][k] == {"kind": "pure", "function": None}:
                    found = destructor_there(groups, classes, part["class"], k - point["entry"])
                    if found:
                        group["entries"][k] = {"kind": "null", "function": None, "method": "~" + symbols.scopes(
                            part["class"])[-1], "variant": found["variant"]}
                k += 1


def destructor_there(groups, classes, cls, slot):
    """The destructor entry that another group holds at slot of the table of a
    part of class cls, or None."""
    for other in groups:
        for part in classes.get(other["class"], {}).get("parts", []):
            if part["class"] != cls or part["offset"] is None or other["class"] == cls:
                continue
            points = [p["entry"] for p in other["points"] if p["offset"] == part["offset"]]
            if not points or points[0] + slot >= len(other["entries"]):
                continue
            entry = other["entries"][points[0] + slot]
            if entry["kind"] in ("function", "thunk") and entry.get("variant") in ("complete", "deleting"):
                return entry
    return None
