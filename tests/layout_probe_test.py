"""tests/layout_probe_test.py - the layout probe's facts are what clang's own record layouts say, for every shape of hierarchy.

usage: python3 layout_probe_test.py

tests/layout_probe.py writes the probe of a fixture of classes
(fixtures/hierarchy/model/shapes.h: a base that occurs twice, a virtual base
reached by two paths, a namespace, a nested class, an over-aligned field, an
operator, three bases). Each compiler here builds it, and every size, part,
table pointer and field it gives must be where clang's dump of the same
classes for the same target puts it (-fdump-record-layouts-complete), and the
dump may hold no base or field that the probe lacks. For g++ that is a second
compiler's word; for clang in Microsoft's ABI, its own dump of that ABI.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixtures", "hierarchy")
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import layout_probe  # noqa: E402

LINE = re.compile(r"^\s*(\d*) \| (\s*)(.*)$")


def dump(target):
    """clang's record layouts of the fixture for target: class -> {"size",
    "parts": {path: (offset, virtual)}, "fields": {(path, name): offset},
    "vptrs": {offset}}, each path a tuple of class names from the class."""
    run = subprocess.run(["clang++", "--target=%s" % target, "-std=c++20", "-fsyntax-only", "-I", FIXTURE,
                          "-Xclang", "-fdump-record-layouts-complete", "-x", "c++",
                          os.path.join(FIXTURE, "model", "shapes.h")], capture_output=True, text=True, check=True)
    return records_of(run.stdout)


def records_of(text):
    """Each record of clang's dump (-fdump-record-layouts-complete), as dump() gives them."""
    records, record, stack = {}, None, []
    for line in text.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        offset, indent, text = match.groups()
        if not offset:
            size = re.search(r"sizeof=(\d+)", text)
            if size and record:
                record["size"] = int(size.group(1))
            continue
        level = len(indent) // 2
        if level == 0:
            name = re.sub(r"^(struct|class) ", "", text)
            record = records[name] = {"size": None, "parts": {(name,): (0, False)}, "fields": {}, "vptrs": set(),
                                      "vbptrs": set()}
            stack = [(name, True)]
            continue
        del stack[level:]
        holder, is_part = stack[-1]
        path = tuple(s for s, _ in stack)
        if not is_part:
            stack.append((None, False))  # the members of a field of class type: no part's own
            continue
        base = re.match(r"^(?:struct|class) (\S+) \((primary )?(virtual )?base\)", text)
        if base:
            virtual = bool(base.group(3))
            record["parts"][path + (base.group(1),)] = (int(offset), virtual)
            stack.append((base.group(1), True))
        elif text.startswith("("):
            if "vtable pointer" in text or "vfptr" in text or "vftable pointer" in text:
                record["vptrs"].add(int(offset))
            elif "vbtable pointer" in text:
                record["vbptrs"].add(int(offset))
            stack.append((None, False))
        else:
            record["fields"][(path, text.split()[-1])] = int(offset)
            stack.append((None, False))
    return records


def probe_facts(compiler, work):
    source = os.path.join(work, "probe.cpp")
    with open(source, "w", encoding="utf-8") as out:
        out.write(layout_probe.probe(FIXTURE))
    obj = os.path.join(work, "probe.o")
    subprocess.run(compiler + ["-std=c++20", "-fno-access-control", "-Wall", "-Wextra", "-Wpedantic", "-Werror",
                               "-I", FIXTURE, "-c", source, "-o", obj], check=True, capture_output=True, text=True)
    read = subprocess.run(["sh", os.path.join(HERE, "layout_facts.sh"), obj], capture_output=True, text=True,
                          check=True)
    return dict((name, int(value)) for name, value in (line.split() for line in read.stdout.splitlines()))


def find_part(parts, path):
    """The dump's part for the probe's path: a virtual base is one part, under the
    class itself in the dump and on the first path in the probe."""
    if path in parts:
        return parts[path]
    virtual = [at for p, at in parts.items() if p[-1] == path[-1] and at[1]]
    return virtual[0] if len(virtual) == 1 else None


BUILDS = [
    ("g++", ["g++"], "x86_64-linux-gnu"),
    ("g++ -m32", ["g++", "-m32"], "i686-linux-gnu"),
    ("clang++", ["clang++", "--target=x86_64-linux-gnu"], "x86_64-linux-gnu"),
    ("clang++, Microsoft's ABI", ["clang++", "--target=i686-pc-windows-msvc"], "i686-pc-windows-msvc"),
]


class ProbeAgainstDump(unittest.TestCase):
    def test_every_fact_is_the_dumps(self):
        if not shutil.which("clang++"):
            self.skipTest("no clang++")
        with tempfile.TemporaryDirectory() as work:
            for label, compiler, target in BUILDS:
                with self.subTest(build=label):
                    try:
                        facts = probe_facts(compiler, work)
                    except subprocess.CalledProcessError as error:
                        if label == "g++ -m32" and "bits/" in (error.stderr or ""):
                            print("%s: no 32-bit C library headers here, not compared" % label)
                            continue
                        self.fail("%s cannot build the probe: %s" % (label, error.stderr))
                    records = dump(target)
                    self.check(facts, records, label)
                    print("%s: %d facts, each clang's" % (label, len(facts)))

    def check(self, facts, records, label):
        classes = {name.split(":", 1)[1] for name in facts if name.startswith("size:")}
        self.assertEqual(classes, {name for name in records if not name.startswith("__")}, label)
        seen_parts, seen_fields = set(), set()
        for name, value in facts.items():
            kind, _, what = name.partition(":")
            if kind == "size":
                self.assertEqual(value, records[what]["size"], "%s: %s" % (label, name))
                continue
            if kind not in ("part", "field", "vptr"):
                continue
            field = None
            if kind == "field":
                what, _, field = what.rpartition(".")
            path = tuple(what.split(">"))
            record = records[path[0]]
            part = find_part(record["parts"], path)
            self.assertIsNotNone(part, "%s: %s is no part in clang's dump" % (label, name))
            if kind == "part":
                self.assertEqual(value, part[0], "%s: %s" % (label, name))
                seen_parts |= {(path[0], path), (path[0], path[-1])}
            elif kind == "vptr":
                self.assertIn(value, record["vptrs"], "%s: %s, no table pointer there in clang's dump" % (label, name))
            else:
                dumped = [at for (p, f), at in record["fields"].items() if f == field
                          and (p == path or (p[-1] == path[-1] and find_part(record["parts"], p)[1]))]
                self.assertEqual([value], dumped, "%s: %s" % (label, name))
                seen_fields.add((path[0], path[-1], field))
        # A virtual base is one part of each class.
        for cls in classes:
            virtual = [p for p in facts if p.startswith("part:%s>" % cls)
                       and find_part(records[cls]["parts"], tuple(p[5:].split(">")))[1]]
            self.assertEqual(len(virtual), len({p.split(">")[-1] for p in virtual}), "%s: %s" % (label, virtual))
        # Whatever the dump has of the classes the probe has whole objects of, the probe has too.
        whole = {p.split(":", 1)[1].split(">")[0] for p in facts if p.startswith("part:")}
        for cls in sorted(whole):
            for path, (_, virtual) in records[cls]["parts"].items():
                self.assertTrue((cls, path[-1] if virtual else path) in seen_parts,
                                "%s: clang's dump has the part %s, the probe not" % (label, " > ".join(path)))
            for (path, field) in records[cls]["fields"]:
                self.assertTrue((cls, path[-1], field) in seen_fields,
                                "%s: clang's dump has the field %s of %s, the probe not" % (label, field, " > ".join(path)))



class Reader(unittest.TestCase):
    def test_the_classes_are_the_roots_wherever_it_is_run(self):
        # Run where another model/ lies (the project's own, beside a variant's
        # copy): its headers are no part of the root's classes.
        if not shutil.which("clang++"):
            self.skipTest("no clang++")
        wanted = layout_probe.read_classes(FIXTURE)
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(FIXTURE, "model", "shapes.h"), encoding="utf-8") as text:
                os.mkdir(os.path.join(work, "model"))
                with open(os.path.join(work, "model", "shapes.h"), "w", encoding="utf-8") as out:
                    out.write(text.read() + "\nclass Elsewhere {};\n")
            here = os.getcwd()
            os.chdir(work)
            try:
                found = layout_probe.read_classes(FIXTURE)
            finally:
                os.chdir(here)
        self.assertEqual(found, wanted)


if __name__ == "__main__":
    unittest.main()
