"""script/demo/print_calls.py - the one printer of main's calls, joined onto the program's static
facts: script/trace's report, the README's trace and the calls side by side.
"""

import os

from demo import calls, model


def address(records, value):
    """An address as this build's printf writes %p: msvcrt's eight upper-case
    digits on Windows, glibc's 0x and lower case on Linux."""
    return "%08X" % value if records["windows"] else "0x%x" % value


def whose(records, call, value):
    """Which object an address is, and which of line 8's values it is."""
    name = "the " + call["object"]
    if value != call["object_at"]:
        name += " %s %d" % ("+" if value > call["object_at"] else "-", abs(value - call["object_at"]))
    line8 = records["line8"]
    if line8 and value == line8[0] == line8[1]:
        name += ", both of line 8's values"
    elif line8 and value == line8[0]:
        name += ", line 8's first value"
    elif line8 and value == line8[1]:
        name += ", line 8's second value"
    return name


def field_name(build, call, change):
    """A changed field as people read it: its name, and its part's where
    another part of the object has a field of that name."""
    alike = [f for f in build["classes"][call["object"]]["layout"] if f["name"] == change["field"]]
    return change["field"] if len(alike) == 1 else "%s of the %s part" % (change["field"], change["part"])


def rows(build, records, call):
    """One joined call (calls.join()) as rows: ("enter", how, function, this) for
    each function entered, ("note", text) for a line about the call,
    ("change", text) for each field that it changed."""
    pointer = "vfptr" if records["abi"] == "microsoft" else "vptr"
    found = [("enter", "%s part's %s, %s [%d]" % (call["label"], pointer, call["table"], call["entry"]),
              call["reached"], call["this"])]
    for step in call["steps"]:
        found.append(("enter", "this %s= %d" % ("-" if step["by"] < 0 else "+", abs(step["by"])),
                      step["reached"], step["this"]))
    this, there = (call["steps"][-1]["this"], call["steps"][-1]["part"]) if call["steps"] else \
        (call["this"], call["this_part"])
    if not call["steps"] and this != call["object_at"]:
        taken = "the %s part" % model.part_label(build, call["object"], there) if there else \
            whose(records, call, this)
        found.append(("note", "no step back: the method takes %s as this" % taken))
    if deletes(build, call):
        found.append(("note", "the %s is deleted: what its bytes hold after the call is the heap's" % call["object"]))
        return found
    for change in call["changed"]:
        inside = ", this + %d" % (change["at"] - this) if this != call["object_at"] else ""
        found.append(("change", "%s: %s at %s%s, the %s + %d" % (
            field_name(build, call, change), value(build, records, call, change), address(records, change["at"]),
            inside, call["object"], change["offset"])))
    return found


def deletes(build, call):
    """Whether the entry that a joined call read is a deleting destructor's."""
    read = [t["entries"][call["entry"]] for t in build["tables"]
            if t["name"] == call["table"] and call["entry"] < len(t["entries"])]
    return any(entry.get("variant") == "deleting" for entry in read)


def value(build, records, call, change):
    """A changed field's new value: an address as %p writes it where the field holds one."""
    held = [f for f in build["classes"][call["object"]]["layout"]
            if f["offset"] == change["offset"] and f["path"] == change["path"]]
    if held and calls.is_address(held[0]) and isinstance(change["after"], int):
        return address(records, change["after"])
    return change["after"]


def sizes(build, joined):
    """The size of each base that lies before a part whose pointer a call read:
    what moves that part from the start of its object."""
    lines = []
    for call in joined:
        for part in model.parts(build, call["object"])[1:]:
            line = "sizeof(%s): %d" % (part["class"], build["classes"][part["class"]]["size"])
            if len(part["path"]) == 2 and part["offset"] is not None and line not in lines and \
                    part["offset"] + build["classes"][part["class"]]["size"] <= call["part_offset"]:
                lines.append(line)
    return lines


def report(build, records):
    """The whole report, as script/trace prints it, of the records of a run of
    the program whose static facts build holds."""
    joined = calls.join(build, records)
    line8 = records["line8"]
    lines = ["%s under gdb" % records["program"], ""]
    if line8:
        lines.append("line 8 as main passes it to printf: %s %s" % tuple(address(records, v) for v in line8))
    lines += sizes(build, joined) + [""]
    table = []
    for call in joined:
        source = call["source"]
        for row in rows(build, records, call):
            if row[0] == "enter":
                table.append((source, row[1], row[2], "this " + address(records, row[3]),
                              whose(records, call, row[3])))
            else:
                table.append((source, row[1]))
            source = ""
    widths = [max([len(row[k]) for row in table if len(row) == 5] + [0]) for k in range(4)]
    for row in table:
        if len(row) == 5:
            lines.append("%-*s  %-*s -> %-*s  %-*s  %s" % (widths[0], row[0], widths[1], row[1],
                                                          widths[2], row[2], widths[3], row[3], row[4]))
        else:
            lines.append(("%-*s  %s" % (widths[0], row[0], row[1])).rstrip())
    lines += ["", "calls dispatched through a table: %d" % len(joined)]
    if records["exit"] is not None:
        lines.append("exit status: %d" % records["exit"])
    lines.append("")
    if records["output"] is None:
        lines += ["Under winedbg the program has no console: its writes fail, so it ends with",
                  "status 1, as with a closed stdout, and line 8 above is read from the",
                  "arguments of its printf call."]
    else:
        lines.append("What the program wrote:")
        lines += ["    " + line for line in records["output"].splitlines()]
    return "\n".join(lines) + "\n"


def column(build, records, call):
    """One call as a column: (the lines of the call, the lines of its changes)."""
    above, below = [], []
    for row in rows(build, records, call):
        if row[0] == "enter":
            above += [[row[1]], ["  -> %s  this %s" % (row[2], address(records, row[3])),
                                 "     " + whose(records, call, row[3])]]
        elif row[0] == "note":
            above.append([row[1]])
        else:
            below.append([row[1]])
    return above, below


def side_by_side(sides, which=-1):
    """One call of each of two builds (the last by default), side by side, what
    each changed on one row across: sides is [(title, build)], each build's
    records in its "trace"."""
    return beside([(title, build, build["trace"],
                    calls.join_call(build, build["trace"], build["trace"]["calls"][which])) for title, build in sides])


def beside(sides):
    """Calls side by side, a column each, what each changed on one row across:
    sides is [(title, build, records, call)], each call joined (calls.join()),
    or a line that says why the column has none."""
    drawn = []
    for title, build, records, call in sides:
        above, below = column(build, records, call) if isinstance(call, dict) else ([[call]], [])
        drawn.append((title, above, below))
    height = max(len(above) for _, above, _ in drawn)
    columns = [[[title]] + above + [[]] * (height - len(above)) + below for title, above, below in drawn]
    widths = [max([len(line) for row in stack for line in row] + [0]) + 3 for stack in columns]
    lines = []
    for i in range(max(len(stack) for stack in columns)):
        cells = [stack[i] if i < len(stack) else [] for stack in columns]
        for k in range(max(len(cell) for cell in cells)):
            texts = [cell[k] if k < len(cell) else "" for cell in cells]
            lines.append(("    " + "".join("%-*s" % (width, text) for width, text in zip(widths, texts[:-1]))
                          + texts[-1]).rstrip())
    return "\n".join(lines)


def tree_of(program):
    """The build tree that holds program (the folder of a CMakeCache.txt above
    it), or None."""
    folder = os.path.dirname(os.path.abspath(program))
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            return folder
        folder = os.path.dirname(folder)
    return None
