# script/classes_gdb.py - loaded into gdb by script/facts.py: the program's own classes and the words of its tables.
#
# The program is read as a file, not run. Its classes are the class types that
# main's compilation unit (and each of FACTS_UNITS) declares in its own sources (FACTS_ROOT: the folders
# that hold them, separated by ":"; the project's root for its own program;
# empty, the folder of the file that defines main),
# each with its size, its bases and its fields as the debug information gives
# them. FACTS_WORDS names a file of "ADDRESS COUNT" lines: the words of memory
# to read there (the tables, the locators). One JSON document goes to FACTS_OUT.
import json
import os

import gdb

ROOTS = [folder.rstrip("/") + "/" for folder in os.environ["FACTS_ROOT"].split(os.pathsep) if folder]
# The program's other compilation units whose classes count too, a source file a line.
UNITS = [name for name in os.environ.get("FACTS_UNITS", "").split("\n") if name]


def unit_of(source):
    """The symbol table of the compilation unit of source, or None where the
    debug information has no line of it."""
    try:
        found = gdb.decode_line("'%s':1" % source)[1]
    except gdb.error:
        return None
    return found[0].symtab if found else None


def own_classes():
    """The class types declared under one of ROOTS in main's compilation unit,
    each with its file from the root that holds it."""
    main = gdb.lookup_global_symbol("main")
    if main is None or main.symtab is None:
        raise gdb.GdbError("the program has no debug information for main")
    roots = ROOTS or [os.path.dirname(main.symtab.fullname()).rstrip("/") + "/"]
    found = {}
    units = [main.symtab] + [unit for unit in map(unit_of, UNITS) if unit is not None]
    blocks = [block for unit in units for block in (unit.global_block(), unit.static_block())]
    for block in blocks:
        for symbol in block:
            if symbol.addr_class != gdb.SYMBOL_LOC_TYPEDEF or symbol.symtab is None:
                continue
            kind = symbol.type.strip_typedefs()
            # (A type the compiler makes itself, __va_list_tag, is declared on no line.)
            if kind.code != gdb.TYPE_CODE_STRUCT or symbol.line == 0:
                continue
            path = symbol.symtab.fullname()
            root = next((root for root in roots if path.startswith(root)), None)
            if root is not None and symbol.name not in found:
                found[symbol.name] = (kind, path[len(root):], symbol.line)
    return found


def describe(kind, where, line):
    bases, fields = [], []
    for field in kind.fields():
        if field.is_base_class:
            # A virtual base has no fixed place in the class (gdb gives it no
            # bitpos): the whole object's tables say where it lies.
            virtual = getattr(field, "bitpos", None) is None
            bases.append({"class": field.type.strip_typedefs().name,
                          "offset": None if virtual else field.bitpos // 8, "virtual": virtual})
        elif not hasattr(field, "bitpos"):
            continue  # a static member: no place in the object
        else:
            fields.append({"name": field.name, "offset": field.bitpos // 8, "size": field.type.sizeof,
                           "type": str(field.type), "artificial": bool(field.artificial)})
    return {"file": where, "line": line, "size": kind.sizeof, "bases": bases, "fields": fields}


def words(listing, width):
    memory = gdb.selected_inferior()
    read = {}
    with open(listing, encoding="utf-8") as lines:
        for line in lines:
            address, count = (int(x) for x in line.split())
            data = bytes(memory.read_memory(address, count * width))
            read[str(address)] = [int.from_bytes(data[k:k + width], "little")
                                  for k in range(0, len(data), width)]
    return read


width = gdb.lookup_type("void").pointer().sizeof
classes = {name: describe(*found) for name, found in own_classes().items()}
with open(os.environ["FACTS_OUT"], "w", encoding="utf-8") as out:
    json.dump({"pointer": width, "classes": classes,
               "words": words(os.environ["FACTS_WORDS"], width) if os.environ.get("FACTS_WORDS") else {}},
              out)
