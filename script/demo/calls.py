"""script/demo/calls.py - joins the calls that script/trace saw onto the class model of the same program.

script/trace.py records addresses and the words found there: where the
pointer to a table was read and what it held, the table's symbol, the word
of the table that held the function called, `this` on entry and after each
thunk, and the object's bytes before and after the call. The build's static
facts (script/facts.py, queried through script/model.py) say what lies at
those places: join() gives each call the part whose pointer was read (a path
of bases), the table and the entry read, the part that each `this` is, and
each field whose bytes changed. Nothing here knows a class, a method or a
slot: a record that the facts do not explain raises Mismatch.
"""
import re
import struct

from demo import model


class Mismatch(Exception):
    """Records that the static facts of the program do not explain: a trace of
    another program, or facts of another build."""


def table_of(build, call):
    """The static table whose symbol holds the pointer that the call read."""
    found = [t for t in build["tables"] if t["symbol"] == call["table"]]
    if len(found) != 1:
        raise Mismatch("%s (line %s) read a table at %s, which is %s of the program's tables"
                       % (call["source"], call["line"], call["table"], "none" if not found else "more than one"))
    return found[0]


def part_read(build, call):
    """The part whose pointer to a table the call read: the one whose own
    pointer lies there in a whole object of the call's class."""
    cls, offset = call["object"], call["vptr_at"] - call["object_at"]
    if cls not in build["classes"]:
        raise Mismatch("%s (line %s) is made on a %s, a class the program's facts do not have"
                       % (call["source"], call["line"], cls))
    part = model.part_at(build, cls, offset)
    pointers = [f for f in build["classes"][cls]["layout"] if f["kind"] == "vptr" and f["offset"] == offset]
    if part["offset"] != offset or not pointers:
        raise Mismatch("%s (line %s) read a pointer to a table at the %s + %d, where no part of it has one"
                       % (call["source"], call["line"], cls, offset))
    return part


def entry_read(build, call, table, offset, width):
    """The number of the table's entry that the call read, counted as the table's
    entries are: from the one the pointer points at, as the facts place it."""
    points = [p["entry"] for p in table["points"] if p["offset"] == offset]
    step, rest = divmod(call["slot_at"] - call["vptr"], width)
    if len(points) != 1 or rest or step < 0 or points[0] + step >= len(table["entries"]):
        raise Mismatch("%s (line %s) read the word %d bytes past its pointer, which %s does not hold"
                       " for the part at + %d" % (call["source"], call["line"], call["slot_at"] - call["vptr"],
                                                  table["name"], offset))
    return points[0] + step


FLOATS = {"float": "<f", "double": "<d"}
# The integer types, as the debug information spells them: the language's own
# words, and the fixed-width and size names of <cstdint> and <cstddef>.
INTEGER = re.compile(r"^(?:(?P<sign>signed |unsigned )?(?:char|short|int|long|long long|short int|long int|"
                     r"long long int)|(?:std::)?(?P<width>u?)int(?:_least|_fast)?(?:8|16|32|64)_t|"
                     r"(?:std::)?(?P<size>size_t|uintptr_t)|(?:std::)?(?:ptrdiff_t|intptr_t|ssize_t)|"
                     r"(?P<wide>char8_t|char16_t|char32_t)|wchar_t)$")


def type_of(field):
    """A field's type as the debug information names it, without const or volatile."""
    kind = re.sub(r"\b(?:const|volatile)\b", "", field["type"]).strip()
    return re.sub(r"\s+", " ", kind)


def is_address(field):
    """Whether a field holds an address: a table pointer, or a pointer of any type."""
    kind = type_of(field)
    return field["kind"] in ("vptr", "vbptr") or kind.endswith("*") or "(*" in kind


def value_of(field, data):
    """A field's value from its bytes: a number where the field holds one, its
    bytes in hex (in the order they lie) otherwise, as for a member of a class
    type. Its type is the debug information's name for it."""
    kind = type_of(field)
    if is_address(field):
        return int.from_bytes(data, "little")
    if kind in FLOATS and struct.calcsize(FLOATS[kind]) == len(data):
        return struct.unpack(FLOATS[kind], data)[0]
    if kind == "bool" and len(data) == 1:
        return bool(data[0])
    found = INTEGER.match(kind) if field["kind"] != "vtordisp" else None
    if field["kind"] == "vtordisp" or found:
        unsigned = found is not None and bool(found.group("sign") == "unsigned " or found.group("width") or
                                             found.group("size") or found.group("wide"))
        return int.from_bytes(data, "little", signed=not unsigned)
    return data.hex()


def changes(build, call):
    """Each field of the whole object whose bytes the call changed."""
    before, after = bytes.fromhex(call["before"]), bytes.fromhex(call["after"])
    found = []
    for field in build["classes"][call["object"]]["layout"]:
        start, end = field["offset"], field["offset"] + field["size"]
        if end > len(before) or before[start:end] == after[start:end]:
            continue
        found.append({"path": field["path"], "part": model.part_label(build, call["object"], model.find_part(
            build, call["object"], field["path"])), "field": field["name"], "offset": start, "size": field["size"],
            "at": call["object_at"] + start, "before": value_of(field, before[start:end]),
            "after": value_of(field, after[start:end])})
    return found


def part_there(build, call, this):
    """The part of the call's object that `this` is: the one that begins there
    (the outermost below the whole where several do), or None where `this` is
    no part's start."""
    offset = this - call["object_at"]
    if offset == 0:
        return model.parts(build, call["object"])[0]
    part = model.part_at(build, call["object"], offset)
    return part if part["offset"] == offset else None


def join_call(build, records, call):
    """One call of the records, with what the build's facts say of it: "part"
    (the part whose pointer was read, as model.parts() gives it), "label" (its
    name for people), "part_offset", "table" (the table's name), "entry" (the
    number of the entry read), "kind" (what that entry holds), "this_part" and
    each step's "part" (the part that `this` is, or None), "changed" (each field
    changed: path, part, field, offset, size, at, before, after)."""
    try:
        part = part_read(build, call)
        offset = part["offset"]
        table = table_of(build, call)
        number = entry_read(build, call, table, offset, records["pointer"])
    except Mismatch as reason:
        raise Mismatch("%s: %s" % (records["program"], reason)) from None
    steps = [dict(step, part=part_there(build, call, step["this"])) for step in call["steps"]]
    return dict(call, part=part, label=model.part_label(build, call["object"], part), part_offset=offset,
                table=table["name"], entry=number, kind=table["entries"][number]["kind"],
                this_part=part_there(build, call, call["this"]), steps=steps, changed=changes(build, call))


def join(build, records):
    """Every call of the records, each as join_call() gives it."""
    return [join_call(build, records, call) for call in records["calls"]]
