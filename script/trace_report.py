# script/trace_report.py - prints script/trace's records as the report a person reads.
#
# report(records) is a pure function from the records that script/trace.py writes
# (described at the top of that file) to the text that `script/trace` prints.
# Run as a program, it reads records as JSON on stdin and prints their report:
#     script/trace --json m32 | python3 script/trace_report.py
import json
import sys


def address(records, value):
    """An address as this build's printf writes %p: msvcrt's eight upper-case
    digits on Windows, glibc's 0x and lower case on Linux."""
    return "%08X" % value if records["windows"] else "0x%x" % value


def whose(records, call, value):
    """Which object an address is, and whether line 8 shows it."""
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


def part_at(records, call, value):
    """The part of the call's object that starts at value, as "the Interf part",
    or where value lies in the object."""
    offset = value - call["object_at"]
    parts = records["classes"][call["object"]]["parts"]
    names = [p["class"] for p in parts if p["offset"] == offset]
    if call["part_offset"] == offset:
        names = [call["part"]]
    return "the %s part" % names[-1] if names else whose(records, call, value)


def sizes(records):
    """The size of each part that lies before a part whose pointer a call read:
    what moves that part from the start of its object."""
    lines = []
    for call in records["calls"]:
        for part in records["classes"][call["object"]]["parts"]:
            line = "sizeof(%s): %d" % (part["class"], part["size"])
            if part["offset"] is not None and part["offset"] + part["size"] <= call["part_offset"] and \
                    line not in lines:
                lines.append(line)
    return lines


def rows(records, call):
    """The call's rows: (call, how, function reached, this, whose) for each
    function entered, (call, text) for a note."""
    table = "%s part's %s, %s [%d]" % (call["part"], call["pointer"], call["table"], call["slot"])
    found = [(call["source"], table, call["reached"], call["this"])]
    for step in call["steps"]:
        how = "this %s= %d" % ("-" if step["by"] < 0 else "+", abs(step["by"]))
        found.append(("", how, step["reached"], step["this"]))
    this = call["steps"][-1]["this"] if call["steps"] else call["this"]
    if not call["steps"] and this != call["object_at"]:
        found.append(("", "no step back: the method takes %s as this" % part_at(records, call, this)))
    for change in call["changed"]:
        where = ", this + %d" % (change["at"] - this) if this != call["object_at"] else ""
        found.append(("", "%s: %s at %s%s, the %s + %d" % (
            change["field"], change["after"], address(records, change["at"]), where, call["object"],
            change["offset"])))
    return found


def report(records):
    """The whole report, as script/trace prints it."""
    line8 = records["line8"]
    lines = ["%s under gdb" % records["program"], ""]
    if line8:
        lines.append("line 8 as main passes it to printf: %s %s" % tuple(address(records, v) for v in line8))
    lines += sizes(records) + [""]
    table = []
    for call in records["calls"]:
        for row in rows(records, call):
            if len(row) == 4:
                row = row[:3] + ("this " + address(records, row[3]), whose(records, call, row[3]))
            table.append(row)
    widths = [max([len(row[k]) for row in table if len(row) == 5] + [0]) for k in range(4)]
    for row in table:
        if len(row) == 5:
            lines.append("%-*s  %-*s -> %-*s  %-*s  %s" % (widths[0], row[0], widths[1], row[1],
                                                          widths[2], row[2], widths[3], row[3], row[4]))
        else:
            lines.append(("%-*s  %s" % (widths[0], row[0], row[1])).rstrip())
    lines += ["", "calls dispatched through a table: %d" % len(records["calls"])]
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


if __name__ == "__main__":
    sys.stdout.write(report(json.load(sys.stdin)))
