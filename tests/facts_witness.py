"""tests/facts_witness.py - the facts that script/facts.py reads from a program's debug information are its compiler's.

usage: python3 facts_witness.py LAYOUT_OBJECT PROGRAM [OBJDUMP]

LAYOUT_OBJECT is the layout probe (tests/layout_probe.py writes it from the
classes' sources) as this build's compiler built it: the sizes and offsets the
compiler itself computed for every class, part and field that the sources
hold (tests/layout_facts.sh reads them). PROGRAM is the same build's program,
whose facts script/facts.py reads through gdb and the symbols, and which
script/readme prints the README from. Every class of the sources must be one
of the facts, and the facts may hold no class the sources lack; each fact of
the probe must be the reader's, so that a fault in either shows.
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def find_part(record, path):
    """The reader's part that a probe's path names. A virtual base is one part,
    on whichever path the reader took first: it is found by its class."""
    for part in record.get("parts", []):
        if part["path"] == path:
            return part
    virtual = [p for p in record.get("parts", []) if p["virtual"] and p["class"] == path[-1]]
    return virtual[0] if len(virtual) == 1 else None


def class_of(key):
    """The class that a fact of the probe is about (None for the pointer's size)."""
    kind, _, what = key.partition(":")
    if kind == "field":
        what = what.rpartition(".")[0]
    return what.split(">")[0] if what else None


def reading(facts, key):
    """The reader's value for the probe's KEY, or a phrase saying why there is none."""
    if key == "pointer":
        return facts["pointer"]
    kind, _, what = key.partition(":")
    field = None
    if kind == "field":
        what, _, field = what.rpartition(".")
    path = what.split(">")
    record = facts["classes"].get(path[0])
    if record is None:
        return "nothing (no class %s)" % path[0]
    if kind == "size":
        return record["size"]
    part = find_part(record, path)
    if part is None:
        return "nothing (no part %s)" % " > ".join(path)
    if kind == "part":
        return part["offset"]
    if kind == "vptr":
        # The table pointer that a part begins with may be declared by a part within it.
        vptrs = [f["offset"] for f in record["layout"] if f["kind"] == "vptr" and f["offset"] == part["offset"]]
        return vptrs[0] if vptrs else "no table pointer at %s" % part["offset"]
    found = [f["offset"] for f in record["layout"]
             if f["kind"] == "field" and f["name"] == field and f.get("path") == part["path"]]
    if len(found) != 1:
        return "%d fields %s in the part %s" % (len(found), field, " > ".join(part["path"]))
    return found[0]


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    layout, program = sys.argv[1], sys.argv[2]
    probe = subprocess.run(["sh", os.path.join(HERE, "layout_facts.sh"), layout], capture_output=True, text=True)
    if probe.returncode != 0:
        sys.exit("FAIL: %s" % probe.stderr.strip())
    compiler = [(name, int(value)) for name, value in (line.split() for line in probe.stdout.splitlines())]
    read = subprocess.run([sys.executable, os.path.join(ROOT, "script", "facts.py"), "--program", program]
                          + sys.argv[3:], capture_output=True, text=True)
    if read.returncode != 0:
        sys.exit("FAIL: script/facts.py cannot read %s: %s" % (program, read.stderr.strip()))
    facts = json.loads(read.stdout)
    failures = 0
    sources = {name.split(":", 1)[1] for name, _ in compiler if name.startswith("size:")}
    for cls in sorted(set(facts["classes"]) - sources):
        print("FAIL: the facts read from the program hold a class %s, which the sources do not" % cls)
        failures += 1
    # A class that nothing makes may leave no trace in the program: no name in
    # its debug information or symbols, nothing for a reader to read.
    with open(program, "rb") as binary:
        image = binary.read()
    absent = {cls for cls in sources - set(facts["classes"]) if cls.split("::")[-1].encode() not in image}
    for cls in sorted(absent):
        print("%s: a class of the sources that the program does not hold, not compared" % cls)
    for name, value in compiler:
        if name.partition(":")[0] not in ("pointer", "size", "part", "field", "vptr", "unreached"):
            continue  # what main does, for the checks of its output
        if class_of(name) in absent:
            continue
        if name.startswith("unreached:"):
            print("FAIL: the probe cannot reach %s, a virtual base that %s also holds as a non-virtual one"
                  % (name.split(":", 1)[1].replace(">", " > "), class_of(name)))
            failures += 1
            continue
        try:
            seen = reading(facts, name)
        except KeyError as missing:
            seen = "nothing (no %s)" % missing
        if seen != value:
            print("FAIL: %s is %d to the compiler, %s to the facts read from the program" % (name, value, seen))
            failures += 1
        else:
            print("%s: %d" % (name, value))
    # A part that the reader has and the probe does not is a part made up.
    probed = {name.split(":", 1)[1] for name, _ in compiler if name.startswith("part:")}
    for cls in sorted(sources & set(facts["classes"])):
        if not any(path.split(">")[0] == cls for path in probed):
            continue
        for part in facts["classes"][cls].get("parts", []):
            if ">".join(part["path"]) not in probed and not (
                    part["virtual"] and any(p.split(">")[0] == cls and p.split(">")[-1] == part["class"]
                                            for p in probed)):
                print("FAIL: the facts give %s a part %s, which its sources do not" % (cls, " > ".join(part["path"])))
                failures += 1
    if failures:
        return 1
    print("PASS: the program's facts are its compiler's, %d of them, on %d classes" % (len(compiler), len(sources)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
