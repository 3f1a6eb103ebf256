"""script/demo/table_reader.py - a program's virtual tables, entry by entry, in the Itanium ABI and in
Microsoft's, and its thunks.
"""

import re
import struct

from demo import runner, symbols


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
    the runtime's handler of a pure call. names holds the C++ name of every
    symbol and of every thunk's target (see thunk_targets)."""
    mangled = at.get(value)
    if mangled is None:
        return None
    if pure_handler(mangled):
        return {"kind": "pure", "function": pure_handler(mangled)}
    thunk = thunk_of(mangled)
    if thunk:
        target = thunk.pop("target")
        return dict(function_entry("thunk", target, names.get(target, target)), symbol=names[mangled], **thunk)
    return function_entry("function", mangled, names[mangled])


def function_entry(kind, mangled, shown):
    """An entry that reaches the function mangled (shown as C++ writes it), and
    which of a destructor's entries it is."""
    entry = {"kind": kind, "function": shown, "method": symbols.method_of(shown)}
    # Microsoft's deleting destructor, the one entry its tables give a destructor.
    if "`scalar deleting dtor'" in shown or "`vector deleting dtor'" in shown:
        entry["method"] = "~" + symbols.class_of(shown).split("::")[-1]
        entry["variant"] = "deleting"
    # The Itanium ABI's two destructor entries: D1 destroys, D0 also frees the
    # memory. A table holds no base-object destructor (D2): where one is there,
    # it is the complete one, whose body clang gives to D2 alone when the two
    # are the same code (no virtual base).
    destructor = re.match(r"_ZN.*D([012])Ev$", mangled)
    if destructor:
        entry["variant"] = {"0": "deleting", "1": "complete", "2": "complete"}[destructor.group(1)]
    return entry


def thunk_targets(names):
    """The symbols that the thunks among names go on to: a target need not be a
    symbol of the program (clang gives a complete destructor's body to the base
    one's symbol; Microsoft's adjustor of a deleting destructor is named after
    the vector deleting destructor, which clang does not define)."""
    return sorted({thunk["target"] for thunk in map(thunk_of, names) if thunk})


def signed(value, width):
    return value - (1 << 8 * width) if value >> (8 * width - 1) else value


def itanium_tables(table, names, words, width, code, relocated):
    """Each class's group of tables: entry by entry, and where each part's vptr
    points (the entry after the type information of the table whose offset to
    top is minus that part's offset). A word that the loader fills in from a
    symbol (a pure slot, where the runtime is another file) is read as that
    symbol's; what each offset is, and which slots are pure, the class reader
    says once the parts are placed (class_reader.roles)."""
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
        out = runner.run([objdump, "-d", "-C", "--no-show-raw-insn", "--start-address=%d" % address,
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
