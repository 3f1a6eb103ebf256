"""tests/facts_witness.py - the facts that script/facts.py reads from a program's debug information are its compiler's.

usage: python3 facts_witness.py LAYOUT_OBJECT PROGRAM [OBJDUMP]

LAYOUT_OBJECT is tests/layout_probe.cpp as this build's compiler built it: the
sizes and offsets the compiler itself computed (tests/layout_facts.sh reads
them). PROGRAM is the same build's program, whose facts script/facts.py reads
through gdb and the symbols, and which script/readme prints the README from.
Each fact of the probe must be the reader's, so that a fault in either shows.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def part_offset(facts, cls, part):
    """Where part lies in a whole object of cls, nested bases included."""
    for base in facts["classes"][cls]["bases"]:
        if base["class"] == part:
            return base["offset"]
        if base["class"] in facts["classes"] and base["offset"] is not None:
            inner = part_offset(facts, base["class"], part)
            if inner is not None:
                return base["offset"] + inner
    return None


def field_offset(facts, cls, name):
    found = [f["offset"] for f in facts["classes"][cls]["layout"] if f["name"] == name]
    return found[0] if len(found) == 1 else None


# Each fact of the probe, as the reader's facts give it.
READINGS = {
    "pointer": lambda f: f["pointer"],
    "animal": lambda f: f["classes"]["Animal"]["size"],
    "dog": lambda f: f["classes"]["Dog"]["size"],
    "cat": lambda f: f["classes"]["Cat"]["size"],
    "name": lambda f: field_offset(f, "Dog", "name"),
    "stamp": lambda f: field_offset(f, "Dog", "stamp"),
    "interf-stamp": lambda f: field_offset(f, "Interf", "stamp"),
    "animal-part": lambda f: part_offset(f, "Dog", "Animal"),
    "interf": lambda f: part_offset(f, "Dog", "Interf"),
}


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    layout, program = sys.argv[1], sys.argv[2]
    probe = subprocess.run(["sh", os.path.join(HERE, "layout_facts.sh"), layout], capture_output=True, text=True)
    if probe.returncode != 0:
        sys.exit("FAIL: %s" % probe.stderr.strip())
    compiler = {name: int(value) for name, value in (line.split() for line in probe.stdout.splitlines())}
    read = subprocess.run([sys.executable, os.path.join(ROOT, "script", "facts.py"), "--program", program]
                          + sys.argv[3:], capture_output=True, text=True)
    if read.returncode != 0:
        sys.exit("FAIL: script/facts.py cannot read %s: %s" % (program, read.stderr.strip()))
    facts = json.loads(read.stdout)
    failures = 0
    for name, value in sorted(compiler.items()):
        if name not in READINGS:
            print("FAIL: the probe's fact '%s' has no reading here to compare it with" % name)
            failures += 1
            continue
        try:
            seen = READINGS[name](facts)
        except KeyError as missing:
            seen = "nothing (no %s)" % missing
        if seen != value:
            print("FAIL: %s is %d to the compiler, %s to the facts read from the program" % (name, value, seen))
            failures += 1
        else:
            print("%s: %d" % (name, value))
    if failures:
        return 1
    print("PASS: the program's facts are its compiler's, %d of them" % len(compiler))
    return 0


if __name__ == "__main__":
    sys.exit(main())
