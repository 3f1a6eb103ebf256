"""script/facts.py - reads one build's program once and writes what it is made of, as data.

usage: python3 script/facts.py PRESET...    writes build/PRESET/facts.json, of a tree already built
       python3 script/facts.py --program PROGRAM [OBJDUMP]
                                             prints what PROGRAM is made of (classes,
                                             tables, thunks) as JSON, running nothing
       python3 script/facts.py --trace PROGRAM [WINE_PREFIX]
                                             prints main's calls in one run of PROGRAM
                                             (script/trace --json --program)
       python3 script/facts.py --trace-preset PRESET
                                             prints main's calls in one run of PRESET's
                                             program, built already (script/trace --json PRESET)

The facts of a build (everything the README, its picture and the checks of the
README take from it) come from the program itself:
  classes   each class of the project's own sources: size, bases with their
            offsets, fields with offset, size and type, and its whole object laid
            out field by field, each field with the part it belongs to
            (gdb's Python API on the debug information);
  tables    each class's virtual tables, entry by entry, each entry with what it
            holds: an offset, the type information, a function, a thunk with its
            step, the runtime's pure-call handler; and which entry each of the
            object's table pointers points at (the program's symbols, llvm-nm,
            and the words gdb reads from the file);
  thunks    each thunk's instructions up to its jump, as this build's objdump
            writes them;
  output    what the program writes, on a build whose program runs here;
  calls     main's virtual calls as the debugger saw them (script/trace --json);
  mistakes  what each program in mistakes/ did on this build.
The program is not changed or run for the first three. A missing tool raises
Missing; a program that cannot be read raises Unreadable, with its reason.
What a program is made of, and the calls of one run of it, are read once for
the same program and the same reader (its files and every tool whose output
shapes the reading): they are kept beside the program (PROGRAM.static.json,
PROGRAM.trace.json), and the README and the checks that read them again get
what was kept. An entry that is not whole, or not of the reader's schema, is
read again; a folder that cannot keep one says so in one line, and the reading
goes on unkept.
"""
import contextlib
import fcntl
import glob
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MISTAKES = os.path.join(ROOT, "mistakes")


class Unreadable(Exception):
    """A program whose facts cannot be read."""


# What runs a command, as subprocess.run(capture_output=True, text=True) does:
# script/readme sets its own, which keeps each command where a stop finds it.
RUN = None


def run(command, **options):
    try:
        if RUN is not None:
            return RUN(command, **options)
        return subprocess.run(command, capture_output=True, text=True, cwd=ROOT, **options)
    except OSError as error:
        # A program that this machine cannot start (a 32-bit one where the kernel
        # runs none) is a fact that cannot be read, in one line.
        raise Unreadable("cannot run %s: %s" % (os.path.relpath(command[0], ROOT), error.strerror)) from None


# --- Symbols and names --------------------------------------------------------

def symbols(program):
    """Every defined symbol: (address, size, type letter, name), sorted by
    address, in the POSIX format of nm, which is made to be read by programs."""
    out = run(["llvm-nm", "-P", "--defined-only", program])
    if out.returncode != 0:
        raise Unreadable("llvm-nm cannot read %s: %s" % (program, out.stderr.strip()))
    table = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] not in "aAuUN" and re.fullmatch(r"[0-9a-f]+", parts[2]):
            size = int(parts[3], 16) if len(parts) > 3 and re.fullmatch(r"[0-9a-f]+", parts[3]) else 0
            table.append((int(parts[2], 16), size, parts[1], itanium_name(parts[0])))
    table.sort()
    return table


def itanium_name(name):
    """mingw-w64 puts one more _ before every C++ name."""
    return name[1:] if name.startswith("__Z") else name


def demangled(names):
    """Each name as C++ writes it: c++filt for the Itanium ABI's names,
    llvm-undname for Microsoft's, both as filters, one name a line."""
    result = {name: name for name in names}
    itanium = [n for n in names if n.startswith("_Z")]
    microsoft = [n for n in names if n.startswith("?")]
    if itanium:
        out = run(["c++filt"], input="\n".join(itanium) + "\n").stdout.splitlines()
        result.update(zip(itanium, out))
    if microsoft:
        out = run(["llvm-undname"], input="\n".join(microsoft) + "\n").stdout.splitlines()
        # llvm-undname echoes each name, then writes its reading and a blank line.
        readings = [out[k + 1] for k in range(0, len(out) - 1) if out[k] in microsoft]
        result.update(zip(microsoft, (plain_microsoft(text) for text in readings)))
    return result


def plain_microsoft(text):
    """A Microsoft reading as the Itanium names read: "public: virtual void
    __thiscall Dog::speak(void) const" as "Dog::speak() const"."""
    found = re.search(r"(?:__thiscall|__cdecl|__stdcall|__fastcall|__vectorcall) (.*)$", text)
    name = found.group(1) if found else text
    return name.replace("(void)", "()")


def split_function(function):
    """(name, parameters and qualifiers) of a function as C++ writes it: the
    parameters are the last parenthesised list, so that an operator's own
    brackets stay in its name: "F::operator()() const" -> ("F::operator()", "() const")."""
    close = function.rfind(")")
    depth = 0
    for k in range(close, -1, -1):
        depth += {")": 1, "(": -1}.get(function[k], 0)
        if depth == 0 and function[k] == "(":
            return function[:k], function[k:]
    return function, ""


def scopes(name):
    """A qualified name split at each :: outside brackets, an operator's name
    whole: "geo::Shape::operator<" -> ["geo", "Shape", "operator<"]."""
    found, depth, start, k = [], 0, 0, 0
    while k < len(name):
        if depth == 0 and k == start and re.match(r"operator\b", name[k:]):
            break
        if name[k] in "<(":
            depth += 1
        elif name[k] in ">)":
            depth -= 1
        elif depth == 0 and name.startswith("::", k):
            found.append(name[start:k])
            start = k + 2
            k += 2
            continue
        k += 1
    return found + [name[start:]]


def method_of(function):
    """The member's own name in a qualified one: "Dog::speak() const" -> "speak"."""
    return scopes(split_function(function)[0])[-1]


def class_of(function):
    return "::".join(scopes(split_function(function)[0])[:-1])


# --- Tables -------------------------------------------------------------------

CODE = set("TtWw")
# The runtime's handler that a pure slot calls, by its linker name in each ABI
# (mingw-w64 and Microsoft's 32-bit names carry one more _ before it).
PURE = ("__cxa_pure_virtual", "_purecall")


def pure_handler(symbol):
    """The handler of a pure call that a linker symbol names, or None."""
    return next((name for name in PURE if symbol.lstrip("_") == name.lstrip("_")), None)


def microsoft_number(code):
    """A number in a Microsoft name and what follows it: ? makes it negative;
    0-9 stand for 1-10; letters A-P are hex digits ended by @, a 32-bit word
    ("PPPPPPPM@" is -4)."""
    sign = 1
    if code.startswith("?"):
        sign, code = -1, code[1:]
    if code[0].isdigit():
        return sign * (int(code[0]) + 1), code[1:]
    digits, rest = code.split("@", 1)
    value = int("".join("%x" % (ord(c) - ord("A")) for c in digits) or "0", 16)
    return sign * signed(value & 0xFFFFFFFF, 4), rest


def microsoft_name_end(mangled):
    """Where a Microsoft function name's qualified name ends (the index of its
    code of access and kind), or None for a form this does not read (templates)."""
    k = 1
    if mangled.startswith("??"):
        # A special name: ?0 a constructor, ?1 a destructor, ?R operator(), ?_G, ?__E...
        k = 2 + (mangled[2] == "_") + (mangled[2:4] == "__")
        k += 1
    else:
        k = mangled.find("@", k) + 1
        if k == 0:
            return None
    while k < len(mangled) and mangled[k] != "@":
        if mangled[k].isdigit():
            k += 1
        elif mangled[k] == "?":
            return None
        else:
            k = mangled.find("@", k) + 1
            if k == 0:
                return None
    return k + 1 if k < len(mangled) else None


# A Microsoft thunk's code of access, and the code of the function it reaches:
# an adjustor (this moves by a constant) is G/H private, O/P protected, W/X
# public; a vtordisp thunk is $0-$5 in the same order, $R0-$R5 with a vbptr.
ADJUSTOR = {"G": "E", "H": "F", "O": "M", "P": "N", "W": "U", "X": "V"}
VTORDISP = {"0": "E", "1": "F", "2": "M", "3": "N", "4": "U", "5": "V"}


def thunk_of(mangled):
    """What a thunk does, from its name, as a record: how this moves ("how":
    by a "constant"; by a "vcall" offset that the table holds at "vcall" bytes
    from the entry the vptr points at, then the constant; by the "vtordisp"
    that the object holds at "vtordisp" bytes from this, then the constant),
    the constant "step", and the "target" function's symbol; None for no thunk.
    Both ABIs name every thunk by the steps its code takes, and the names hold
    where the compiler writes the thunk as two instructions or as a frame."""
    found = re.match(r"_ZTh(n?)(\d+)_(.*)$", mangled)
    if found:
        return {"how": "constant", "step": -int(found.group(2)) if found.group(1) else int(found.group(2)),
                "target": "_Z" + found.group(3)}
    found = re.match(r"_ZTv(n?)(\d+)_(n?)(\d+)_(.*)$", mangled)
    if found:
        return {"how": "vcall", "step": -int(found.group(2)) if found.group(1) else int(found.group(2)),
                "vcall": -int(found.group(4)) if found.group(3) else int(found.group(4)),
                "target": "_Z" + found.group(5)}
    if not mangled.startswith("?"):
        return None
    end = microsoft_name_end(mangled)
    if end is None:
        return None
    name, code = mangled[:end], mangled[end:]
    if code[:1] in ADJUSTOR:
        step, rest = microsoft_number(code[1:])
        return {"how": "constant", "step": -step, "target": name + ADJUSTOR[code[0]] + rest}
    found = re.match(r"\$(R?)([0-5])(.*)$", code)
    if found:
        numbers, rest = [], found.group(3)
        for _ in range(4 if found.group(1) else 2):
            number, rest = microsoft_number(rest)
            numbers.append(number)
        # The vtordisp's place, then the constant; $R puts a vbptr's two numbers first.
        return {"how": "vtordisp", "vtordisp": numbers[-2], "step": -numbers[-1],
                "target": name + VTORDISP[found.group(2)] + rest}
    return None


def entry_of(value, at, names):
    """What a table's word holds, if it points at code: a function, a thunk or
    the runtime's handler of a pure call."""
    mangled = at.get(value)
    if mangled is None:
        return None
    shown = names[mangled]
    if pure_handler(mangled):
        return {"kind": "pure", "function": pure_handler(mangled)}
    thunk = thunk_of(mangled)
    if thunk:
        target = thunk.pop("target")
        function = names.get(target, target)
        return dict({"kind": "thunk", "function": function, "method": method_of(function), "symbol": shown},
                    **thunk)
    entry = {"kind": "function", "function": shown, "method": method_of(shown)}
    # Microsoft's deleting destructor, the one entry its tables give a destructor.
    if "`scalar deleting dtor'" in shown or "`vector deleting dtor'" in shown:
        entry["method"] = "~" + class_of(shown).split("::")[-1]
        entry["variant"] = "deleting"
    # The Itanium ABI's two destructor entries: D1 destroys, D0 also frees the memory.
    destructor = re.match(r"_ZN.*D([012])Ev$", mangled)
    if destructor:
        entry["variant"] = {"0": "deleting", "1": "complete", "2": "base"}[destructor.group(1)]
    return entry


def signed(value, width):
    return value - (1 << 8 * width) if value >> (8 * width - 1) else value


def itanium_tables(table, names, words, width, code, relocated):
    """Each class's group of tables: entry by entry, and where each part's vptr
    points (the entry after the type information of the table whose offset to
    top is minus that part's offset). A word that the loader fills in from a
    symbol (a pure slot, where the runtime is another file) is read as that
    symbol's; what each offset is, and which slots are pure, roles() reads
    once the parts are placed."""
    result = []
    info = {address: names[name][len("typeinfo for "):] for address, _, _, name in table
            if names[name].startswith("typeinfo for ")}
    for start, extent, name, count in vtables(table, names, width, "vtable for "):
        owner = names[name][len("vtable for "):]
        entries, points = [], []
        values = words[str(start)][:count]
        for k, value in enumerate(values):
            symbol = relocated.get(start + k * width)
            entry = {"kind": "pure", "function": pure_handler(symbol)} if symbol and pure_handler(symbol) else \
                entry_of(value, code, names)
            if entry is None and value in info and value != 0:
                entry = {"kind": "type info", "class": info[value]}
                # The word before it is the offset to top of this part's table.
                if entries and entries[-1]["kind"] == "offset":
                    entries[-1]["role"] = "offset to top"
                points.append({"offset": -entries[-1]["value"] if entries else 0, "entry": k + 1})
            elif entry is None:
                entry = {"kind": "offset", "value": signed(value, width)}
            entries.append(entry)
        result.append({"class": owner, "name": names[name], "symbol": name, "entries": entries, "points": points})
    return result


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


def vtables(table, names, width, prefix):
    """(address, extent, symbol, number of words) of each table symbol: its
    size where the format records one, otherwise up to the next symbol."""
    found = []
    for k, (address, size, _, name) in enumerate(table):
        if not names[name].startswith(prefix):
            continue
        end = address + size
        if not size:
            end = next((a for a, _, _, _ in table[k + 1:] if a > address), address + 64 * width)
        found.append((address, end - address, name, (end - address) // width))
    return found


def microsoft_tables(table, names, words, width, code):
    """Each class's tables, one a part: the locator before it (which gives the
    part's offset in the whole object), then the slots while they hold code.
    A table's owner and part are its name's, as the demangler reads it
    ("const geo::Circle::`vftable'{for `geo::Shape'}"), namespaces and all."""
    result = []
    address_of = {name: address for address, _, _, name in table}
    for address, size, _, name in table:
        if not name.startswith("??_7"):
            continue
        found = re.match(r"^const (.+)::`vftable'(?:\{for (.+)\})?$", names[name])
        if not found:
            continue
        owner = found.group(1)
        path = re.findall(r"`([^']+)'", found.group(2) or "")
        part = path[-1] if path else owner
        # The locator has the table's own name after its prefix.
        locator = address_of.get("??_R4" + name[len("??_7"):])
        offset = words[str(locator)][1] if locator is not None else None
        entries = [{"kind": "type info", "class": owner, "offset": offset}]
        for value in words[str(address)]:
            entry = entry_of(value, code, names)
            if entry is None:
                break
            entries.append(entry)
        shown = "vftable of %s" % owner + (" for %s" % " > ".join(path) if path else "")
        result.append({"class": owner, "name": shown, "symbol": name, "part": part, "entries": entries,
                       "points": [{"offset": offset, "entry": 1}]})
    return result


def thunk_code(program, objdump, table, names, entries):
    """Each thunk's instructions, from its symbol to its jump, as objdump writes them."""
    code = {}
    for address, size, _, name in table:
        if names[name] not in entries:
            continue
        end = address + (size or 64)
        out = run([objdump, "-d", "-C", "--no-show-raw-insn", "--start-address=%d" % address,
                   "--stop-address=%d" % end, program]).stdout
        lines = []
        for line in out.splitlines():
            found = re.match(r"^\s*[0-9a-f]+:\s+(\S.*)$", line)
            if not found:
                continue
            text = re.sub(r"\s+", " ", found.group(1)).replace(" ,", ",").strip()
            # A jump's target as its name alone: "jmp 3a02 <Dog::whoAmI()>" -> "jmp Dog::whoAmI".
            text = re.sub(r"^(jmp[lq]?) \S+ <(.+?)\(.*>$", r"\1 \2", text)
            lines.append(text)
            if text.startswith("jmp"):
                break
        code[names[name]] = lines
    return code


# --- Classes ------------------------------------------------------------------

def read_classes(program, words):
    """The classes (gdb on the debug information) and the words of memory asked for."""
    with tempfile.TemporaryDirectory() as scratch:
        listing = os.path.join(scratch, "words")
        with open(listing, "w", encoding="utf-8") as out:
            for address, count in words:
                out.write("%d %d\n" % (address, max(count, 1)))
        result = os.path.join(scratch, "facts.json")
        env = dict(os.environ, FACTS_ROOT=ROOT, FACTS_WORDS=listing, FACTS_OUT=result)
        out = run(["gdb", "-batch", "-nx", "-x", os.path.join(ROOT, "script", "classes_gdb.py"), program], env=env)
        if not os.path.exists(result):
            said = [line for line in (out.stdout + out.stderr).splitlines() if line.strip()]
            raise Unreadable("gdb cannot read the classes of %s: %s" % (
                os.path.relpath(program, ROOT), said[-1] if said else "no reason given"))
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
        values = [signed(v, width) for v in words[str(address)]]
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
            # the place its name gives, from the base (which is its this).
            for base, at in kind["virtual"].items():
                places = {e["vtordisp"] for t in tables if t["class"] == name and t.get("part") == base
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


# --- The whole build ----------------------------------------------------------

def static_facts(program, objdump):
    if not os.path.isfile(program):
        raise Unreadable("there is no program at %s" % os.path.relpath(program, ROOT))
    table = symbols(program)
    names = demangled(sorted({name for _, _, _, name in table}))
    width = 8 if is_64(program) else 4
    microsoft = any(name.startswith("??_7") for _, _, _, name in table)
    # The Itanium ABI's complete-object constructor and destructor (C1, D1) often
    # share their address with the base-object ones (C2, D2): name them by the first.
    code = {}
    for address, _, kind, name in sorted(table, key=lambda s: re.search(r"[CD]1E", s[3]) is not None):
        # A section's own symbol (".text") names no function: a function at its start keeps its name.
        if kind in CODE and not (name.startswith(".") and address in code):
            code[address] = name
    wanted = []
    if microsoft:
        for address, _, _, name in table:
            if name.startswith("??_7"):
                wanted.append((address, 64))
            elif name.startswith("??_R4"):
                wanted.append((address, 5))
            elif name.startswith("??_8"):
                wanted.append((address, 16))
    else:
        wanted = [(start, count) for start, _, _, count in vtables(table, names, width, "vtable for ")]
    read = read_classes(program, wanted)
    width = read["pointer"]
    classes = read["classes"]
    if microsoft:
        tables = microsoft_tables(table, names, read["words"], width, code)
    else:
        tables = itanium_tables(table, names, read["words"], width, code, relocations(program))
    place_virtual_bases(classes, tables, table, names, read["words"], microsoft, width)
    for name in classes:
        classes[name]["parts"] = part_list(classes, name)
    for group in tables:
        if not microsoft and group["class"] in classes:
            roles(group, classes)
    for name in classes:
        classes[name]["layout"] = lay_out(classes, name)
    thunks = {e["symbol"] for t in tables for e in t["entries"] if e["kind"] == "thunk"}
    return {"abi": "microsoft" if microsoft else "itanium", "pointer": width, "classes": classes,
            "tables": [t for t in tables if t["class"] in classes],
            "thunks": thunk_code(program, objdump, table, names, thunks)}


def relocations(program):
    """The symbol that the loader writes into each word it fills in, by the
    word's address, from an ELF program's relocations; {} for another format."""
    with open(program, "rb") as binary:
        data = binary.read()
    if data[:4] != b"\x7fELF":
        return {}
    wide, order = data[4] == 2, "<" if data[5] == 1 else ">"
    head = struct.unpack_from(order + ("QQIHHHHHH" if wide else "IIIHHHHHH"), data, 32 if wide else 28)
    shoff, shentsize, shnum = head[1], head[6], head[7]
    sections = [struct.unpack_from(order + ("IIQQQQIIQQ" if wide else "IIIIIIIIII"), data, shoff + k * shentsize)
                for k in range(shnum)]
    found = {}
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        # SHT_RELA and SHT_REL: r_offset, r_info (and an addend), against the symbols of section link.
        if kind not in (4, 9) or not entsize:
            continue
        symbols_at, strings = sections[link][4], sections[sections[link][6]][4]
        for k in range(size // entsize):
            where, info = struct.unpack_from(order + ("QQ" if wide else "II"), data, offset + k * entsize)
            index = info >> 32 if wide else info >> 8
            if not index:
                continue
            name_at = struct.unpack_from(order + "I", data, symbols_at + index * (24 if wide else 16))[0]
            end = data.index(b"\0", strings + name_at)
            found[where] = data[strings + name_at:end].decode(errors="replace").split("@")[0]
    return found


def is_64(program):
    with open(program, "rb") as binary:
        head = binary.read(5)
    return head[:4] == b"\x7fELF" and head[4] == 2


def mistake_names():
    return sorted(name[:-4] for name in os.listdir(MISTAKES) if name.endswith(".cpp"))


def mistake_run(command, terminal):
    """What one program did: its status (a signal's death as the shell writes
    it), what it wrote on stdout and stderr, and with terminal what reached a
    terminal that script(1) gave it."""
    out = run(command, input="", timeout=60, errors="replace")
    status = 128 - out.returncode if out.returncode < 0 else out.returncode
    result = {"status": status, "out": out.stdout.replace("\r", ""), "err": out.stderr}
    if terminal:
        shown = run(["script", "-qec", " ".join(map(shlex.quote, command)) + " </dev/null 2>/dev/null", "/dev/null"],
                    input="", timeout=60, errors="replace").stdout
        result["terminal"] = re.sub(r"\x1b\[[0-9;?]*[a-zA-Z]", "", shown).replace("\r", "")
    return result


def cache(tree, name):
    """One value of a build tree's CMake cache, or "" where it has none."""
    if not os.path.exists(os.path.join(tree, "CMakeCache.txt")):
        return ""
    with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as text:
        for line in text:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def objdump_of(tree):
    """The disassembler of a build tree's thunks: LLVM's for clang, whatever
    objdump the tree was configured with (GNU's, or mingw-w64's) otherwise. The
    compiler's family is not in the cache: CMake writes it beside it, in
    CMakeFiles/VERSION/CMakeCXXCompiler.cmake."""
    for path in glob.glob(os.path.join(tree, "CMakeFiles", "*", "CMakeCXXCompiler.cmake")):
        with open(path, encoding="utf-8") as text:
            if re.search(r'^set\(CMAKE_CXX_COMPILER_ID "Clang"\)$', text.read(), re.M):
                return "llvm-objdump"
    return cache(tree, "CMAKE_OBJDUMP") or "objdump"


def launcher(tree, program):
    """What runs one of the build's programs here: Wine's launcher for Windows."""
    if not program.endswith(".exe"):
        return []
    prefix = cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
    return ["sh", os.path.join(ROOT, "cmake", "wine-run.sh"), prefix]


# --- Kept readings ------------------------------------------------------------

# Each reader of a program, by the files that make it up and the tools whose
# output shapes what it reads: what it reads from the same program is the same
# while these are. The static reader's objdump is the one its caller names.
READERS = {
    "static": ("script/facts.py", "script/classes_gdb.py"),
    "trace": ("script/trace", "script/trace.py", "cmake/wine-run.sh"),
}
TOOLS = {
    # llvm-nm lists the symbols, c++filt and llvm-undname name them, gdb reads
    # the classes and the words of the tables.
    "static": ("gdb", "llvm-nm", "c++filt", "llvm-undname"),
    # gdb follows the run (a Windows one under Wine's debugger); llvm-undname
    # names the functions that a Microsoft table's entries reach.
    "trace": ("gdb", "wine", "llvm-undname"),
}
# Tools whose command is a script that starts the real program (Debian's wine
# starts /usr/lib/wine/wine): the script's bytes stay the same from one version
# to the next, so what --version says is part of what the tool is.
VERSIONED = ("wine",)

# What each reader gives, as misfit() checks a reading: a type; None; a tuple
# of alternatives; [ITEM], a list of them; {"*": VALUE}, a map from names; any
# other dict, a record with at least these fields. A kept entry that does not
# fit is read again.
OFFSET = (int, None)
SCHEMAS = {
    "static": {
        "abi": str, "pointer": int,
        "classes": {"*": {
            "size": int, "bases": [{"class": str, "offset": OFFSET, "virtual": bool}],
            "fields": [{"name": str, "offset": int, "size": int, "type": str, "artificial": bool}],
            "virtual": {"*": int},
            "parts": [{"path": [str], "class": str, "offset": OFFSET, "virtual": bool}],
            "layout": [{"part": str, "path": [str], "name": str, "offset": int, "size": int, "type": str,
                        "kind": str}]}},
        "tables": [{"class": str, "name": str, "symbol": str, "entries": [{"kind": str}],
                    "points": [{"offset": OFFSET, "entry": int}]}],
        "thunks": {"*": [str]},
    },
    "trace": {
        "program": str, "abi": str, "windows": bool, "pointer": int, "line8": ([int], None),
        "exit": (int, None), "output": (str, None),
        "calls": [{"source": str, "line": (int, None), "object": str, "object_at": int, "vptr_at": int,
                   "vptr": int, "table": str, "table_at": int, "slot_at": int, "reached": str, "this": int,
                   "steps": [{"by": int, "reached": str, "this": int}], "size": int, "before": str,
                   "after": str}],
        "environment": [{"function": str, "variable": (str, None)}],
    },
}

# A folder that trees share keeps, of each reader, the entries last used (each
# use touches its entry), this many; older ones are removed. Those in use are
# one a program that the trees build (the program and each variant: the same
# classes in every tree), so this leaves room for a few edits of the classes
# or a change of compiler besides, whose entries are the first to go.
SHARED_ENTRIES = 64
# A file that a write stopped halfway (its process killed) is removed after this many seconds.
LEFT_HALFWAY = 3600


def misfit(value, schema, where="the reading"):
    """Where value does not fit schema (as SCHEMAS describe one), or None."""
    if isinstance(schema, tuple):
        problems = [misfit(value, each, where) for each in schema]
        return None if None in problems else problems[0]
    if schema is None:
        return None if value is None else "%s is not null" % where
    if isinstance(schema, list):
        if not isinstance(value, list):
            return "%s is not a list" % where
        return next(filter(None, (misfit(item, schema[0], "%s[%d]" % (where, k)) for k, item in enumerate(value))),
                    None)
    if isinstance(schema, dict):
        if not isinstance(value, dict):
            return "%s is not a record" % where
        if "*" in schema:
            fields = [(name, schema["*"]) for name in value]
        else:
            missing = [name for name in schema if name not in value]
            if missing:
                return "%s has no %s" % (where, missing[0])
            fields = list(schema.items())
        return next(filter(None, (misfit(value[name], each, "%s.%s" % (where, name)) for name, each in fields)),
                    None)
    # JSON's true and false are no numbers.
    if schema is object or (isinstance(value, schema) and (schema is bool or not isinstance(value, bool))):
        return None
    return "%s is not %s" % (where, {str: "text", int: "a whole number", bool: "true or false"}.get(
        schema, schema.__name__))


def tool_identity(tool):
    """What a tool is, named by a path or by a name that PATH finds: the file it
    leads to (links followed), its size and its time, and for a VERSIONED one
    what --version says; None where there is none. A name and a path that lead
    to the same file are one tool; a new version is another."""
    found = shutil.which(tool)
    if found is None:
        return None
    path = os.path.realpath(found)
    state = os.stat(path)
    identity = [path, state.st_size, state.st_mtime_ns]
    if os.path.basename(tool) in VERSIONED:
        try:
            identity.append(run([found, "--version"], input="", timeout=60).stdout.strip())
        except (Unreadable, subprocess.TimeoutExpired):
            identity.append(None)
    return identity


def reading_key(paths, tools, *settings):
    """A key of what a reading is read from: the files' bytes, each tool as
    tool_identity() knows it, and the settings."""
    key = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as data:
            key.update(hashlib.sha256(data.read()).digest())
    key.update(json.dumps([tool_identity(tool) for tool in tools]).encode())
    key.update(json.dumps(settings).encode())
    return key.hexdigest()


def digest(found):
    """What a kept entry's facts are, to tell one that is not whole or was changed by hand."""
    return hashlib.sha256(json.dumps(found, sort_keys=True, separators=(",", ":")).encode()).hexdigest()


def note(text):
    """One line for whoever runs the reading: what could not be kept, and why."""
    sys.stderr.write("facts: %s\n" % text)


def shown(path):
    """A path as a line names it: from the project's root when it lies there."""
    path = os.path.abspath(path)
    return os.path.relpath(path, ROOT) if path.startswith(ROOT + os.sep) else path


def kept_entry(path, key, schema):
    """What path keeps under key, or None: there is no entry, it is another
    key's, or it does not parse, is not whole (its digest) or does not fit schema."""
    try:
        with open(path, encoding="utf-8") as text:
            stored = json.load(text)
    except (OSError, ValueError, RecursionError):
        return None
    if not isinstance(stored, dict) or stored.get("key") != key or "facts" not in stored:
        return None
    if stored.get("digest") != digest(stored["facts"]) or misfit(stored["facts"], schema):
        return None
    return stored["facts"]


def kept_at(path, key, schema, compute, touch=False):
    """compute(), read once under key(): kept at path, and given from there
    while path holds an entry of the same key that is whole and fits schema;
    otherwise read and kept anew, in place of what was there. Readers of the
    same path at once take turns, so that the second gets what the first read.
    A reading whose program changed while it was read (the key is another
    after it) is given and not kept. A folder that cannot keep it (not this
    user's to write, or full) says so in one line and keeps nothing, not even
    half a file; the reading is given all the same. With touch, an entry
    given is marked as used now. What it gives is JSON's, read now or before."""
    wanted = key()
    lock, made, unkept = None, False, None
    try:
        try:
            lock = os.open(path + ".lock", os.O_RDONLY | os.O_CREAT | os.O_EXCL, 0o666)
            made = True
        except FileExistsError:
            lock = os.open(path + ".lock", os.O_RDONLY)
        fcntl.flock(lock, fcntl.LOCK_EX)
    except OSError as error:
        unkept = error
    try:
        found = kept_entry(path, wanted, schema)
        if found is not None:
            if touch:
                with contextlib.suppress(OSError):
                    os.utime(path)
            return found
        fresh = json.loads(json.dumps(compute()))
        problem = misfit(fresh, schema)
        if problem:
            note("%s is not kept: %s" % (shown(path), problem))
            return fresh
        if key() != wanted:
            return fresh
        if unkept is None:
            try:
                keep({"key": wanted, "digest": digest(fresh), "facts": fresh}, path)
                return fresh
            except OSError as error:
                unkept = error
        if made:
            with contextlib.suppress(OSError):
                os.unlink(path + ".lock")
        note("cannot keep %s (%s): read without keeping it" % (shown(path), unkept.strerror))
        return fresh
    finally:
        if lock is not None:
            os.close(lock)


def kept(program, reader, compute, *settings, tools=()):
    """What compute() reads from program, read once: kept beside it as
    PROGRAM.READER.json (one entry a reader, replaced when the key changes)
    under a key of the program's bytes, the reader's files and tools, the
    tools given and the settings, and taken from there while the key holds (as
    kept_at() keeps)."""
    if not os.path.isfile(program):
        raise Unreadable("there is no program at %s" % os.path.relpath(program, ROOT))
    return kept_at("%s.%s.json" % (program, reader), lambda: key_of(program, reader, *settings, tools=tools),
                   SCHEMAS.get(reader, object), compute)


def key_of(program, reader, *settings, tools=()):
    """The key that kept() keeps a reader's reading of program under."""
    return reading_key([program] + [os.path.join(ROOT, name) for name in READERS[reader]],
                       TOOLS.get(reader, ()) + tuple(tools), *settings)


def kept_in(folder, reader, key, schema, compute):
    """compute(), read once under key for every build tree that shares folder:
    kept there as READER-KEY.json (as kept_at() keeps), and the reader's
    entries pruned to the SHARED_ENTRIES last used."""
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        note("cannot keep %s in %s (%s): read without keeping it" % (reader, shown(folder), error.strerror))
        return json.loads(json.dumps(compute()))
    found = kept_at(os.path.join(folder, "%s-%s.json" % (reader, key)), lambda: key, schema, compute, touch=True)
    prune(folder, reader)
    return found


def prune(folder, reader):
    """Removes a reader's entries in folder but the SHARED_ENTRIES last used,
    each with its lock, those of an older form, and what a write stopped
    halfway long ago left."""
    entries = []
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if not name.startswith(reader + "-") or name.endswith(".lock"):
            continue
        try:
            used = os.stat(os.path.join(folder, name)).st_mtime_ns
        except OSError:
            continue
        halfway = ".new-" in name
        # An entry of an older form, not JSON, is never read again.
        if (halfway and used < time.time_ns() - LEFT_HALFWAY * 10**9) or not (halfway or name.endswith(".json")):
            with contextlib.suppress(OSError):
                os.unlink(os.path.join(folder, name))
        if not halfway and name.endswith(".json"):
            entries.append((used, name))
    for _, name in sorted(entries, reverse=True)[SHARED_ENTRIES:]:
        for path in (os.path.join(folder, name), os.path.join(folder, name) + ".lock"):
            with contextlib.suppress(OSError):
                os.unlink(path)


def keep(found, path):
    """Writes found to path as JSON, whole or not at all: into a file of its own
    beside it, then renamed over it. A write that fails (a folder full or not
    this user's to write) leaves nothing behind, and raises OSError."""
    fresh = "%s.new-%d-%d" % (path, os.getpid(), threading.get_ident())
    try:
        with open(fresh, "w", encoding="utf-8") as out:
            json.dump(found, out, indent=1)
        os.replace(fresh, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(fresh)
        raise


def leave(found, path):
    """Writes a build's facts where the README and the checks read them, or
    raises Unreadable with the reason in one line."""
    try:
        keep(found, path)
    except OSError as error:
        raise Unreadable("cannot write %s (%s)" % (shown(path), error.strerror)) from None


def program_static_facts(program, objdump):
    """static_facts, read once for the same program, reader and objdump (the
    tool, whether named by its name or by its path)."""
    # The classes read are those of the sources under ROOT: another clone's reader finds others.
    return kept(program, "static", lambda: static_facts(program, objdump), ROOT, tools=(objdump,))


def trace_records(preset, program=None, prefix=None):
    """main's virtual calls as script/trace's debugger saw them, as its records:
    of the preset's program (built already), traced as the README's command
    traces it, or of another program (under Wine with prefix). Read once for
    the same program, whichever way: the checks of a program and the README
    get one trace between them."""
    if program is None:
        tree = os.path.join(ROOT, "build", preset)
        program = os.path.join(tree, "app", "inheritance-demo")
        if os.path.exists(program + ".exe"):
            program += ".exe"
            prefix = cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
        which = [preset]
    else:
        which = ["--program", program] + (["--wine", prefix] if prefix else [])

    def traced():
        out = run(["sh", os.path.join(ROOT, "script", "trace"), "--json"] + which)
        if out.returncode != 0:
            raise Unreadable("script/trace %s failed: %s" % (" ".join(which), out.stderr.strip()))
        return json.loads(out.stdout)
    return kept(program, "trace", traced, bool(prefix))


def program_facts(preset, *where):
    """What one program of a build tree is made of: the one at where in the
    tree (build/PRESET/WHERE..., .exe on Windows), read as its facts."""
    tree = os.path.join(ROOT, "build", preset)
    program = os.path.join(tree, *where)
    if os.path.exists(program + ".exe"):
        program += ".exe"
    found = program_static_facts(program, objdump_of(tree))
    found["preset"] = preset
    found["program"] = os.path.relpath(program, ROOT)
    return tree, program, found


def variant_facts(preset, name):
    """What a variant's program in a build tree is made of, and its calls:
    <tree>/variants/NAME/inheritance-demo, the program built on a copy of the
    classes that variants/NAME.patch changes. Kept beside it as facts.json."""
    tree, program, found = program_facts(preset, "variants", name, "inheritance-demo")
    prefix = None
    if program.endswith(".exe"):
        prefix = cache(tree, "DEMO_WINE_PREFIX") or os.path.join(tree, "wine-prefix")
    found["trace"] = trace_records(preset, program, prefix)
    leave(found, os.path.join(os.path.dirname(program), "facts.json"))
    return found


def extract(preset, trace=False, mistakes=(), terminal=()):
    """Every fact of one build tree already built: what the program is made of;
    with trace, main's calls; what each program of mistakes did (with a
    terminal for those in terminal). Kept in the tree as facts.json."""
    tree, program, facts = program_facts(preset, "app", "inheritance-demo")
    command = launcher(tree, program)
    if not command:
        facts["output"] = run([program], input="").stdout
    if trace:
        facts["trace"] = trace_records(preset)
    if mistakes:
        facts["mistakes"] = {}
        for name in mistakes:
            path = os.path.join(tree, "mistakes", "mistake-" + name)
            path += ".exe" if os.path.exists(path + ".exe") else ""
            facts["mistakes"][name] = mistake_run(command + [path], name in terminal)
    leave(facts, os.path.join(tree, "facts.json"))
    return facts


def main():
    # A reader that goes away (facts.py --program P | head) ends it quietly, as it ends any Unix tool.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    options = {"--program": (3, 4), "--trace": (3, 4), "--trace-preset": (3,)}
    if len(sys.argv) < 2 or (sys.argv[1].startswith("-") and sys.argv[1] not in options) or \
            (sys.argv[1] in options and len(sys.argv) not in options[sys.argv[1]]):
        sys.exit(__doc__)
    try:
        if sys.argv[1] in options:
            program, setting = os.path.abspath(sys.argv[2]), sys.argv[3] if len(sys.argv) > 3 else None
            if sys.argv[1] == "--program":
                found = program_static_facts(program, setting or "objdump")
            elif sys.argv[1] == "--trace-preset":
                found = trace_records(sys.argv[2])
            else:
                found = trace_records(None, program, setting)
            json.dump(found, sys.stdout, indent=1)
            print()
            return 0
        for preset in sys.argv[1:]:
            extract(preset)
    except (Unreadable, OSError) as reason:
        sys.exit("facts: %s" % reason)
    return 0


if __name__ == "__main__":
    sys.exit(main())
