#!/usr/bin/env python3
"""tests/virtual_calls_test.py - the count of virtual calls in a function's source, on small fixtures, each also against the compiler.

usage: python3 virtual_calls_test.py

Each case is a main of a few calls and the number of them that go through a
table. tests/virtual_calls.py must count that many from the source, and g++
(-O0, as the program is built) must make that many indirect calls in the main
it compiles, so that each number is the compiler's as well as the table's.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import virtual_calls  # noqa: E402

CLASSES = """\
namespace zoo {
struct Face {
    virtual void greet() = 0;
    virtual void operator()() {}
    void plain() {}
};
}  // namespace zoo
struct Hound : zoo::Face {
    void greet() override {}
    void operator()() override {}
};
namespace zoo {
struct Pup : Face {
    void greet() override {}
};
}  // namespace zoo
"""

# (what, main's body, how many of its calls go through a table)
CASES = [
    ("a call through a pointer", "Hound h; Hound* p = &h; p->greet();", 1),
    ("a call on a named object", "Hound h; h.greet();", 0),
    ("a qualified call", "Hound h; Hound* p = &h; p->Hound::greet();", 0),
    ("a plain method", "Hound h; Hound* p = &h; p->plain();", 0),
    ("an operator through a pointer", "Hound h; Hound* p = &h; (*p)();", 1),
    ("an operator on a named object", "Hound h; h();", 0),
    ("an operator through a reference", "Hound h; zoo::Face& r = h; r();", 1),
    ("an override in a namespace, through its own class", "zoo::Pup u; zoo::Pup* p = &u; p->greet();", 1),
]


def compiled_calls(work, source):
    """The indirect calls that g++ -O0 makes in main, from its disassembly."""
    program = os.path.join(work, "case.o")
    subprocess.run(["g++", "-std=c++20", "-O0", "-c", source, "-o", program], check=True, capture_output=True)
    listing = subprocess.run(["objdump", "-d", "--no-show-raw-insn", program], check=True, capture_output=True,
                             text=True).stdout
    body = re.search(r"<main>:\n(.*?)(?:\n\n|\Z)", listing, re.S)
    return len(re.findall(r"\bcall[lq]?\s+\*", body.group(1))) if body else None


class Count(unittest.TestCase):
    def test_each_call_through_a_table_is_counted_and_no_other(self):
        if not shutil.which("clang++"):
            self.skipTest("no clang++")
        with tempfile.TemporaryDirectory() as work:
            for what, body, wanted in CASES:
                with self.subTest(what):
                    source = os.path.join(work, "case.cpp")
                    with open(source, "w", encoding="utf-8") as out:
                        out.write(CLASSES + "int main() { %s }\n" % body)
                    self.assertEqual(compiled_calls(work, source), wanted, "g++ makes another number: " + body)
                    self.assertEqual(virtual_calls.count(work, source, "main"), wanted, body)


if __name__ == "__main__":
    unittest.main()
