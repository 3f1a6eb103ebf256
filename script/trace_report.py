"""script/trace_report.py - script/trace's report: main's calls as the debugger recorded them, on the program's facts.

usage: python3 script/trace_report.py PROGRAM [RECORDS]   (the records on standard input without RECORDS)
"""
import json
import os
import sys

# A run leaves the tree as it was: no bytecode of the modules in script/demo/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo import build_tree, calls, print_calls, reading, runner  # noqa: E402 (script/demo/, beside this)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: python3 script/trace_report.py PROGRAM [RECORDS]")
    program = sys.argv[1]
    tree = print_calls.tree_of(program)
    try:
        if len(sys.argv) == 3:
            with open(sys.argv[2], encoding="utf-8") as text:
                records = json.load(text)
        else:
            records = json.load(sys.stdin)
        # Line 8 is the demonstration's, whose program lies in the project (script/trace.py
        # names it from the project's root): another program's printf wrote some other line.
        if os.path.isabs(records["program"]):
            records["line8"] = None
        objdump = build_tree.objdump_of(tree) if tree else "objdump"
        build = reading.program_static_facts(os.path.abspath(program), objdump, reading.own_roots(program))
        sys.stdout.write(print_calls.report(build, records))
    except (runner.Unreadable, OSError) as reason:
        sys.exit("the program's facts cannot be read: %s" % reason)
    except calls.Mismatch as reason:
        sys.exit("the records are not of this program's facts: %s" % reason)
    except ValueError as reason:
        sys.exit("the records are no JSON: %s" % reason)
    return 0


if __name__ == "__main__":
    sys.exit(main())
