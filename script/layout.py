# script/layout.py - loaded into gdb by script/readme: how a built program's debug information lays out a Dog.
#
# Prints one line of JSON: every field of a Dog with the part it belongs to, its
# offset and its size (the table pointers among them), and the classes' sizes.
import json

import gdb


def fields(kind, base, part, out):
    for field in kind.fields():
        offset = base + field.bitpos // 8
        if field.is_base_class:
            fields(field.type.strip_typedefs(), offset, field.type.name, out)
        else:
            out.append({"part": part, "name": field.name, "offset": offset,
                        "size": field.type.sizeof, "pointer": field.artificial})
    return out


print(json.dumps({
    "fields": fields(gdb.lookup_type("Dog"), 0, "Dog", []),
    "sizes": {name: gdb.lookup_type(name).sizeof for name in ("Animal", "Interf", "Dog", "Cat")},
}))
