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
  classes   each class of the project's own sources (of a program built
            elsewhere, those beside the file of its main): size, bases with their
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
import json
import os
import signal
import sys

# A run leaves the tree as it was: no bytecode of the modules in script/demo/.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from demo import reading, runner  # noqa: E402 (script/demo/, beside this)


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
                found = reading.program_static_facts(program, setting or "objdump", reading.own_roots(program))
            elif sys.argv[1] == "--trace-preset":
                found = reading.trace_records(sys.argv[2])
            else:
                found = reading.trace_records(None, program, setting)
            json.dump(found, sys.stdout, indent=1)
            print()
            return 0
        for preset in sys.argv[1:]:
            reading.extract(preset)
    except (runner.Unreadable, OSError) as reason:
        sys.exit("facts: %s" % reason)
    return 0


if __name__ == "__main__":
    sys.exit(main())
