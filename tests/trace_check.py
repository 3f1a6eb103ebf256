"""tests/trace_check.py - one trace's records against line 8, the compiler's layout and main's instructions.

usage: trace_check.py RECORDS ABI DISPATCHED APART STAMP PROGRAM OBJDUMP WHOLE PART

RECORDS is a file of script/trace --json's records of a run of PROGRAM, whose
static facts script/facts.py reads (with OBJDUMP); ABI the build's C++ ABI;
DISPATCHED the number of main's calls through a register, read from its
instructions; WHOLE and PART the classes of line 8's two pointers, APART the
offset of the PART in a whole WHOLE and STAMP that of the field its method sets,
as the compiler laid them out (the layout probe). Prints each way the records
differ, one a line (tests/trace_test.sh says what must hold); nothing when
they hold. First it runs the report's command, script/trace_report.py PROGRAM
RECORDS, whose report goes to RECORDS.report: in this process, which reads the
same modules and facts, rather than in one of its own (a start of python3 and
of the modules less a trace).
"""
import contextlib
import json
import os
import re
import runpy
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "script"))
from demo import calls as join, model, print_calls, reading, symbols  # noqa: E402 (script/demo/)


def problems(build, records, abi, dispatched, interf, stamp, whole, part):
    """Each way that records, joined onto build (a program's static facts), fail."""
    found = []
    fail = found.append
    try:
        calls = join.join(build, records)
    except join.Mismatch as reason:
        return ["the records do not join onto the program's facts: %s" % reason]

    if records["abi"] != abi:
        fail("the records name the %s ABI, the build is %s" % (records["abi"], abi))
    if len(calls) != dispatched:
        fail("the debugger saw %d calls through tables, main's instructions make %d" % (len(calls), dispatched))
    line8 = records["line8"]
    if records["output"] is not None:
        # Line 8 is the output's one line of two addresses.
        pairs = [line for line in records["output"].splitlines()
                 if re.fullmatch(r"\s*(0x)?[0-9A-Fa-f]+ (0x)?[0-9A-Fa-f]+\s*", line)]
        shown = [int(v, 16) for v in pairs[0].split()] if len(pairs) == 1 else None
        if shown != line8:
            fail("printf was given %s, the output's lines of two addresses are %s" % (line8, pairs))
    if not line8 or len(line8) != 2:
        return found + ["no line 8 in the records: %s" % line8]
    first, second = line8
    if first - second != interf:
        fail("line 8's values differ by %d, the compiler put the %s part %d bytes into the %s"
             % (first - second, part, interf, whole))

    def interf_part(call):
        """Whether a call's part is line 8's part of the whole, or a part within it
        that begins where it does and whose table pointer it shares."""
        return call["part"]["class"] == part or (
            part in call["part"].get("path", []) and call["part_offset"] == interf)

    def final(call):
        return call["steps"][-1]["this"] if call["steps"] else call["this"]

    def runs(call):
        """The function that the call runs in the end, after its thunk's steps."""
        return (call["steps"] or [call])[-1]["reached"]

    for call in calls:
        what = "%s (line %s)" % (call["source"], call["line"])
        # The caller hands over the part whose pointer it read; the function in the
        # slot receives it as it is, and only a thunk moves it.
        if call["this"] != call["vptr_at"]:
            fail("%s enters with this %#x, not its %s part at the object + %d, whose pointer it read"
                 % (what, call["this"], call["label"], call["part_offset"]))
        this = call["this"]
        for step in call["steps"]:
            if step["this"] != this + step["by"]:
                fail("%s: a step of %d from %#x leads to this %#x" % (what, step["by"], this, step["this"]))
            this = step["this"]
        there = [p["class"] for p in model.parts(build, call["object"])[1:] if p["offset"] == call["part_offset"]]
        if there and len(call["part"]["path"]) == 1:
            fail("%s labels the whole %s where its %s part lies" % (what, call["object"], " and ".join(there)))
        if call["object_at"] != second:
            continue
        if call["object"] != whole:
            fail("%s: line 8's second value is a %s, the records say a %s" % (what, whole, call["object"]))
        if interf_part(call) != (call["part_offset"] == interf):
            fail("%s reads the %s part's pointer at the %s + %d; the compiler put the %s part at + %d"
                 % (what, call["label"], whole, call["part_offset"], part, interf))

    # The calls that enter the Dog's Interf part, line 8's first value, as the call
    # through the Interf pointer does (where the Interf part comes first, the Dog's
    # own calls share it). A method of the Dog's own runs with the whole Dog in the
    # Itanium ABI, with the part in Microsoft's; a method that the Dog inherits
    # from the part's side, with the part in both.
    through = [c for c in calls if c["object_at"] == second and c["this"] == first and interf_part(c)]
    if not through:
        fail("the records show no call on the %s's %s part with line 8's first value as this" % (whole, part))
    own = [c for c in through if symbols.class_of(runs(c)) == whole]
    for call in through:
        wanted = second if abi == "itanium" and call in own else first
        if final(call) != wanted:
            fail("%s reaches %s with this %#x, expected line 8's %s value %#x"
                 % (call["source"], runs(call), final(call), "second" if wanted == second else "first", wanted))
        moved = sum(step["by"] for step in call["steps"])
        if moved != wanted - first:
            fail("the steps move this by %d, line 8's values differ by %d" % (moved, first - second))
    # Where the Dog's own method, reached through its Interf part, changes its stamp.
    stamps = [c for call in own for c in call["changed"] if c["field"] == "stamp"]
    if not stamps:
        fail("the records show no change of the %s's stamp by a method of its own: %s"
             % (whole, [(runs(call), call["changed"]) for call in through]))
    for change in stamps:
        if change["after"] != 7:
            fail("the %s's stamp holds %s after the call, expected 7" % (whole, change["after"]))
        if change["offset"] != stamp or change["at"] != second + stamp:
            fail("the stamp changed at %#x, the %s + %d; the compiler put it at the %s + %d"
                 % (change["at"], whole, change["offset"], whole, stamp))

    # The program reads nothing of its environment: no call from main's start to
    # its return asks for a variable (the C runtime's own reads before and after
    # main are not the program's).
    for read in records.get("environment", [None]):
        fail("the program reads its environment: %s" % ("no record of its reads" if read is None else
             "%s(%s)" % (read["function"], read["variable"] if read["variable"] is not None else "")))

    # The report printed from the records: one row for each call, in main's order,
    # and each address of line 8 labelled as which value it is.
    text = print_calls.report(build, records).splitlines()
    address = (lambda v: "%08X" % v) if records["windows"] else (lambda v: "0x%x" % v)  # noqa: E731
    rows = [line for line in text if line[:1] not in ("", " ") and " -> " in line]
    if [r.split("  ")[0] for r in rows] != [c["source"] for c in calls]:
        fail("the report's calls are %s, the records' %s"
             % ([r.split("  ")[0] for r in rows], [c["source"] for c in calls]))
    labels = {first: "line 8's first value", second: "line 8's second value"}
    if first == second:
        labels = {first: "both of line 8's values"}
    for call in calls:
        for this in [call["this"]] + [s["this"] for s in call["steps"]]:
            if this not in labels:
                continue
            shown = [line for line in text if re.search(r" this %s +the .*, %s$" % (address(this), labels[this]), line)]
            if not shown:
                fail("the report does not say that this %s in %s is %s" % (address(this), call["source"], labels[this]))
    return found


def report_command(program, path):
    """script/trace_report.py PROGRAM RECORDS run as its command runs, its
    output into RECORDS.report: what it ended with, where that is no success."""
    command = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "script", "trace_report.py")
    saved, sys.argv = sys.argv, [command, program, path]
    try:
        with open(path + ".report", "w", encoding="utf-8") as report, contextlib.redirect_stdout(report):
            runpy.run_path(command, run_name="__main__")
    except SystemExit as end:
        if end.code not in (0, None):
            return "the records do not print: %s" % end.code
    finally:
        sys.argv = saved
    return None


def main():
    if len(sys.argv) != 10:
        sys.exit(__doc__)
    path, abi, program, objdump, whole, part = sys.argv[1], sys.argv[2], *sys.argv[6:10]
    dispatched, interf, stamp = map(int, sys.argv[3:6])
    said = report_command(program, path)
    if said:
        print(said)
    with open(path, encoding="utf-8") as records_file:
        records = json.load(records_file)
    build = reading.program_static_facts(program, objdump)
    for line in problems(build, records, abi, dispatched, interf, stamp, whole, part):
        print(line)


if __name__ == "__main__":
    main()
